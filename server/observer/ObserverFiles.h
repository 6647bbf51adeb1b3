#pragma once

#include <string>

class CServer;

// What the observer's file requests share.
namespace halvexObserver {

// A name that stays inside the folder it is looked for in: not empty, no
// folder separator, no drive colon, and neither "." nor "..". A client's file
// name is checked before anything is opened with it.
bool isPlainFileName(const std::wstring& name);

// A relative path that stays below the folder it is joined to: no root of
// its own (a leading separator, a host or a drive) and no ".." among its
// names. Client and catalogue names are checked before a path is made of
// them.
bool staysBelowFolder(const std::wstring& path);

// The text with a backslash at its end, unless it ends with one already.
std::wstring withFolderEnd(const std::wstring& folder);

// The folder a server's published files go to: its first volume's root with
// its end separators trimmed, then "\", behind "\\host\" when the host login
// names a host. Without a host the root keeps its own start ("\srv\publish\",
// "X:\publish\"): a file published without a host must not land relative to
// the program's current folder. Empty for a server without volumes.
std::wstring publishFolder(const CServer& server);

}  // namespace halvexObserver
