/*
 * Fetches the linked client's master interface once, in a thread-safe static initialisation.
 */
#include "firebird/library.h"

namespace telvora::firebird::client {

core::Result<Firebird::IMaster*> LoadMaster() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

}  // namespace telvora::firebird::client
