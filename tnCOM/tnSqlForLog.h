#pragma once

#include <string>

// The one way a catalogue statement, or SQLite's message about one, reaches a
// log line. The catalogue keeps the servers' passwords (tServers, whose
// attribute texts hold more of them) and the configuration password
// (tSuperClientCfg): a statement that names such a table or a column whose
// name holds "pass" shows every text value as '***', whether its columns are
// named or not; SQLite's message about it, which may quote a piece of the
// statement, shows every quoted piece as "***". Other statements show as
// they are.
namespace tnCom {

std::wstring sqlForLog(const std::wstring& statement);
std::wstring sqlErrorForLog(const std::wstring& statement, const std::wstring& message);

}  // namespace tnCom
