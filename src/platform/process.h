// Facts about this process and its machine that the database client reports
// to the server, and the process's signals.
#pragma once

#include <string>

namespace telvora::platform {

int ProcessId();
// The full path of the running executable; empty when unknown.
std::string ExecutablePath();
// The operating-system user as the environment names it: USER, else
// USERNAME; empty when neither is set.
std::string OsUser();
// The computer's host name; empty when unknown.
std::string HostName();
// Makes writing to a connection that the peer closed an error instead of a
// signal that ends the process. The HTTP client asks for no signals, and
// libcurl then leaves SIGPIPE to the program; a windowless program that died
// of it would leave no trace. Nothing to do where no such signal exists.
void IgnoreBrokenPipe();

}  // namespace telvora::platform
