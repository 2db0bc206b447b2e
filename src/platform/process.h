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

}  // namespace telvora::platform
