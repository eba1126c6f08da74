// TForm1, the run's paths: placeholders and prefix codes with the package's current folders (the
// window's TargetDir and LinkDir, the family's InstallPath and UDPath).
#include "installer/Tools.h"
#include "installer/Unit1.h"
#include "tools/QELTools.h"

namespace qel {

std::string TForm1::ExpandRegString(const std::string& text) const {
    return ExpandRegString2(text, InstallPath, UDPath, LinkDir, TargetDir);
}

std::string TForm1::AppendFolder(const std::string& text, int code) const {
    return qel::AppendFolder(TargetDir, InstallPath, UDPath, LinkDir, text, code);
}

}  // namespace qel
