// The Firebird client library under the client layer.
#pragma once

#include <firebird/Interface.h>

#include "core/error.h"

namespace telvora::firebird::client {

// The client's master interface, the one entry of the library. Linux: the
// linked libfbclient. Windows: fbclient.dll, loaded on first success and kept
// for the life of the process, from the program's folder first, else from the
// folder of the Firebird installation registered on the machine; never from
// the current folder or the search path. Fails with "bibliothèque cliente
// Firebird introuvable" when there is none, "bibliothèque cliente Firebird
// inutilisable: <path>: <cause>" when it does not load, and "bibliothèque
// cliente Firebird 3 ou plus récente requise" when it has no master interface
// (a Firebird 2.5 client); a later call tries again. Thread-safe.
[[nodiscard]] core::Result<Firebird::IMaster*> LoadMaster();

}  // namespace telvora::firebird::client
