// The password hash of Firebird's Legacy_Auth login: traditional DES crypt(3).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvora::firebird::wire {

// Traditional crypt(3): the 2-character salt followed by 11 characters of the
// 25-fold DES encryption of a zero block under the key, from the alphabet
// "./0-9A-Za-z". Only the first 8 bytes of `key` count (a NUL byte ends it),
// and of each byte only its low 7 bits. Returns an empty string when `salt`
// has fewer than 2 characters or one outside that alphabet (characters past
// the second are ignored). Pure function, safe from any thread.
std::string Crypt(std::string_view key, std::string_view salt);

// What Firebird's Legacy_Auth client plugin sends for `password` (and what a
// pre-3.0 server expects as the encrypted DPB password): crypt(password,
// "9z") without its 2 salt characters, 11 characters, once.
std::string LegacyPasswordHash(std::string_view password);

// One DES encryption (FIPS 46-3) of `block` under `key`, both as 64-bit
// big-endian numbers (the key's parity bits ignored): the primitive under
// Crypt, exposed for its own vectors.
uint64_t DesEncrypt(uint64_t key, uint64_t block);

}  // namespace telvora::firebird::wire
