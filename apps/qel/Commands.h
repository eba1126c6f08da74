// The subcommands of the admin tool register themselves by name; main dispatches to them.
#pragma once
#include <string>
#include <vector>

namespace qel {

// A subcommand gets its arguments after the subcommand's name and returns the process status:
// 0 success, 1 not found (where the reg conventions say so), 2 error.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

}  // namespace qel

#define QEL_COMMAND(name, usage, fn) \
    static ::qel::CommandRegistrar qel_command_registrar_##fn(name, usage, fn)
