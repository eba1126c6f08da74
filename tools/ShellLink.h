// Shell links: MakeLink writes a Windows shortcut file (.lnk) in the Shell Link binary format, and
// ReadLink parses any shortcut file back into its fields.
//
// Choices made here:
// - The writer takes the place of the platform's shell-link object. A file is a ShellLinkHeader
//   (0x4C bytes, class 00021401-0000-0000-C000-000000000046), for a path target a LinkInfo
//   structure and no item identifier list, the StringData fields as UTF-16 (IsUnicode), and the
//   terminal extra-data block.
// - The target is made absolute first (a relative name is completed with the current folder, a
//   host path becomes its Windows path), as the platform's link object resolves it. A drive path
//   "X:\..." is stored as VolumeID (drive type of the drive, label empty) + LocalBasePath in
//   Windows-1252; when the path holds a character Windows-1252 lacks, the LinkInfo header grows to
//   0x24 bytes and carries the path in UTF-16 as well (the ANSI copy then has "?" for it). A UNC
//   path "\\server\share\rest" is stored as CommonNetworkRelativeLink (NetName "\\server\share")
//   + CommonPathSuffix "rest". When the target lies on the link's own drive, RELATIVE_PATH holds
//   the way from the link's folder to it (".\tool.exe", "..\bin\tool.exe").
// - The header's attributes, times and size are the target's when it exists (the host has no
//   creation time: the last change stands in for it), else zero.
// - The optional fields follow the caller's conditions: WORKING_DIR when not empty,
//   COMMAND_LINE_ARGUMENTS when not empty, ICON_LOCATION and IconIndex when IconFile is not empty,
//   ShowCommand when not -1 (else 1, normal), HotKey when not 0, NAME_STRING (the comment) when
//   Description is not empty.
// - A field that the format cannot hold (more than 65,535 UTF-16 units, or text that is not valid
//   UTF-8) fails the save, rather than being left out silently.
// - The file is written under a temporary name in the target folder and renamed over the link
//   name, so a shortcut file exists only when it was written completely; an existing file of the
//   same name is replaced.
// - Failures: every failure reaches the caller as one platform::Exception with text 14043 + " " +
//   LinkName + ": " + CR LF + the inner reason. Inner reasons: 14042 + " " + LinkName when the
//   name cannot be converted to UTF-16 (not valid UTF-8, or more than 511 UTF-16 units after every
//   "/" was doubled) or the file cannot be written; 14042 + " " + the field's text for a field the
//   format cannot hold; 14040 when memory for the link runs out. (14041 names the platform's
//   persist-file interface, which this writer does not need.) LinkName in the messages is the name
//   after the doubling of "/", as the save uses it.
// - The reader takes any bytes: every offset and size is checked against the data, and a file that
//   is not a shortcut (wrong header size or class, a structure running past the end) raises
//   EShellLinkError. Non-Unicode links are read in Windows-1252.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace qel {

class EShellLinkError : public platform::Exception { using platform::Exception::Exception; };

// LinkFlags of the header.
enum : uint32_t {
    slHasLinkTargetIDList = 0x1,
    slHasLinkInfo = 0x2,
    slHasName = 0x4,
    slHasRelativePath = 0x8,
    slHasWorkingDir = 0x10,
    slHasArguments = 0x20,
    slHasIconLocation = 0x40,
    slIsUnicode = 0x80,
    slForceNoLinkInfo = 0x100,
    slHasExpString = 0x200,
};

// The show-window values a shortcut's ShowCommand takes.
constexpr int32_t SW_SHOWNORMAL_LNK = 1, SW_SHOWMAXIMIZED_LNK = 3, SW_SHOWMINNOACTIVE_LNK = 7;

// Everything a shortcut file holds that the family uses, as the reader finds it and the writer
// stores it. Texts are UTF-8.
struct TShellLinkData {
    uint32_t LinkFlags = 0;
    uint32_t FileAttributes = 0;
    uint64_t CreationTime = 0, AccessTime = 0, WriteTime = 0;  // FILETIME (100 ns since 1601, UTC)
    uint32_t FileSize = 0;
    int32_t IconIndex = 0;
    int32_t ShowCmd = SW_SHOWNORMAL_LNK;
    uint16_t HotKey = 0;

    // The item identifier list (the bytes after IDListSize, terminal ID included); empty without.
    std::string IDList;

    // LinkInfo.
    bool HasVolumeID = false;        // VolumeID + LocalBasePath
    uint32_t DriveType = 0;
    uint32_t DriveSerialNumber = 0;
    std::string VolumeLabel;
    std::string LocalBasePath;
    bool HasNetworkLink = false;     // CommonNetworkRelativeLink
    std::string NetName, DeviceName;
    uint32_t NetworkProviderType = 0;
    std::string CommonPathSuffix;

    // StringData (present when the matching flag is set).
    std::string Name;  // the comment (Description)
    std::string RelativePath, WorkingDir, Arguments, IconLocation;

    // The target of the environment-variable block (HasExpString), as written there.
    std::string ExpTarget;

    // The target path: LocalBasePath + CommonPathSuffix, or NetName + "\" + CommonPathSuffix, or
    // what the item identifier list names (drive and file-system items), or the environment
    // block's target; empty when the link names none of these.
    std::string Target() const;
};

// Writes a shortcut file; see the header comment for conditions and failures.
void MakeLink(const std::string& Target, const std::string& LinkName, const std::string& WorkingDir,
              const std::string& Arguments, const std::string& IconFile, int32_t IconIndex, int32_t ShowCmd,
              uint16_t HotKey, const std::string& Description);

// An item identifier list: its items (each a 16-bit size that counts itself, then data), ended by
// the 2-byte terminal ID. The overload of MakeLink taking one stores it as LinkTargetIDList in
// place of the path; a list that is not well formed fails the save.
struct TItemIDList {
    std::string Bytes;
};
void MakeLink(const TItemIDList& TargetIDList, const std::string& LinkName, const std::string& WorkingDir,
              const std::string& Arguments, const std::string& IconFile, int32_t IconIndex, int32_t ShowCmd,
              uint16_t HotKey, const std::string& Description);

// The bytes of a shortcut file for the data (LinkFlags is derived from what is filled: IDList,
// LinkInfo, the strings; IsUnicode always). Raises EShellLinkError for data the format cannot hold.
std::string EncodeShellLink(const TShellLinkData& data);
// Parses the bytes of a shortcut file; raises EShellLinkError for anything that is not one.
TShellLinkData DecodeShellLink(std::string_view bytes);
// Reads and parses a shortcut file (Windows or host path). Raises EShellLinkError, or
// platform::Exception when the file cannot be read. Files over 16 MB are refused.
TShellLinkData ReadLink(const std::string& fileName);

// Well-formed item identifier list (sizes inside the data, terminal ID at the end, nothing after).
bool IsValidIDList(std::string_view bytes);

}  // namespace qel
