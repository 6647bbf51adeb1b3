#pragma once

// The module name of every log line of the AVI plug-in.
inline const wchar_t* aviPluginLog() { return L"Avi_Dll"; }
