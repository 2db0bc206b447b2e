// Facts about this process that the database client reports to the server,
// and the process's termination signals.
#pragma once

#include <string>

namespace telvora::platform {

int ProcessId();
// The full path of the running executable; empty when unknown.
std::string ExecutablePath();
// Gives SIGINT and SIGTERM back their default action (ending the process).
// Libraries that install their own handlers (the database client does at its
// first attachment) would otherwise keep the process alive.
void RestoreTerminationSignals();
// Makes writing to a connection that the peer closed an error instead of a
// signal that ends the process. The HTTP client asks for no signals, and
// libcurl then leaves SIGPIPE to the program; a windowless program that died
// of it would leave no trace. Nothing to do where no such signal exists.
void IgnoreBrokenPipe();

}  // namespace telvora::platform
