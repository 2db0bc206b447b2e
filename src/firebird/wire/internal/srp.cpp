/*
 * Turns a private number into the client's public key, then derives the session key and the login
 * proof from the server's salt and key. A constructor comes first: SetPrivateKey either stores
 * both keys as 128-byte arrays or leaves a message in error_, which PublicKey and Proof check
 * before anything else. Proof parses the server's bytes, calculates on fixed-width integers modulo
 * one shared prime, and goes back to bytes for each hash. It changes nothing in the client, so it
 * can be called again with other arguments.
 */
#include "firebird/wire/internal/srp.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <iterator>
#include <optional>
#include <utility>

#include "firebird/wire/internal/random.h"
#include "firebird/wire/internal/sha.h"
#include "firebird/wire/internal/wipe.h"

namespace telvora::firebird::wire {
namespace {

namespace mp = boost::multiprecision;

// Twice N's size, so that k*g^x and the other products before a reduction
// fit; fixed width keeps the numbers off the heap.
using Int = mp::number<mp::cpp_int_backend<2048, 2048, mp::unsigned_magnitude, mp::unchecked, void>>;

constexpr std::size_t kKeyBytes = 128;
constexpr std::size_t kMaxSaltDigits = 64;
// Two hex digits per byte: 256 digits, as wide as N.
constexpr std::size_t kMaxKeyDigits = 2 * kKeyBytes;

constexpr std::string_view kPrimeHex =
    "E67D2E994B2F900C3F41F08F5BB2627ED0D49EE1FE767A52EFCD565C"
    "D6E768812C3E1E9CE8F0A8BEA6CB13CD29DDEBF7A96D4A93B55D488D"
    "F099A15C89DCB0640738EB2CBDD9A8F7BAB561AB1B0DC1C6CDABF303"
    "264A08D1BCA932D1F1EE428B619D970F342ABA9A65793B8B2F041AE5"
    "364350C16F735F56ECBCA87BD57B29E7";

Int FromBytes(std::span<const uint8_t> bytes) {
  Int value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Big-endian without leading zeros; empty for zero.
std::vector<uint8_t> ToBytes(const Int& value) {
  std::vector<uint8_t> bytes;
  // export_bits writes one zero byte for zero; returning early keeps zero empty.
  if (value == 0) return bytes;
  mp::export_bits(value, std::back_inserter(bytes), 8, true);
  return bytes;
}

// Right-aligns the number behind zeros: 256 becomes 126 zero bytes, then 01 00. The value must fit
// in 128 bytes, or the copy would start before the array; callers pass numbers reduced mod N.
std::array<uint8_t, kKeyBytes> ToFixed(const Int& value) {
  std::array<uint8_t, kKeyBytes> out{};
  std::vector<uint8_t> bytes = ToBytes(value);
  std::copy(bytes.begin(), bytes.end(), out.end() - bytes.size());
  Wipe(std::as_writable_bytes(std::span(bytes)));
  return out;
}

// Gives -1 for anything but a hex digit. IsHex tests for that, FromHex does not, so text has to
// pass IsHex first.
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHex(std::span<const uint8_t> text) {
  for (uint8_t c : text) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

// `text` must be hex digits, at most 2 * kKeyBytes of them.
Int FromHex(std::span<const uint8_t> text) {
  Int value = 0;
  for (uint8_t c : text) value = (value << 4) | unsigned(HexDigit(c));
  return value;
}

// Upper-case hex without leading zeros ("0" for zero), as Firebird prints.
std::vector<uint8_t> ToHex(const Int& value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<uint8_t> text;
  for (uint8_t b : ToBytes(value)) {
    // Only the first byte can lose its high digit: 01 00 gives "100".
    if (!text.empty() || b >= 16) text.push_back(uint8_t(kDigits[b >> 4]));
    text.push_back(uint8_t(kDigits[b & 15]));
  }
  if (text.empty()) text.push_back('0');
  return text;
}

Int Sha1Int(std::span<const uint8_t> data) { return FromBytes(Sha1(data)); }

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Group {
  Int prime, generator, k;
};

// Built once, on the first call. The builder must not call Power, which would re-enter this
// initialisation.
const Group& TheGroup() {
  static const Group group = [] {
    Group g;
    for (char c : kPrimeHex) g.prime = (g.prime << 4) | unsigned(HexDigit(uint8_t(c)));
    g.generator = 2;
    std::vector<uint8_t> padded = ToBytes(g.prime);
    std::vector<uint8_t> generator = ToBytes(g.generator);
    // N and 127 zeros make 255 bytes; the generator's single byte 02 completes 256.
    padded.resize(2 * kKeyBytes - generator.size(), 0);
    padded.insert(padded.end(), generator.begin(), generator.end());
    g.k = Sha1Int(padded);
    return g;
  }();
  return group;
}

Int Power(const Int& base, const Int& exponent) {
  return mp::powm(base, exponent, TheGroup().prime);
}

struct ServerData {
  std::span<const uint8_t> salt, key;
};

// Each take_text call cuts one text off the front of `data`, so the salt has to be taken before
// the key. 02 00 41 42 04 00 31 32 33 34 gives "AB", then "1234", and leaves nothing. The results
// are views into the caller's bytes.
std::optional<ServerData> ParseServerData(std::span<const uint8_t> data) {
  auto take_text = [&data](std::size_t max) -> std::optional<std::span<const uint8_t>> {
    if (data.size() < 2) return std::nullopt;
    std::size_t size = data[0] | std::size_t(data[1]) << 8;
    // Two bytes are known to be there, so size() - 2 cannot wrap below zero.
    if (size == 0 || size > max || size > data.size() - 2) return std::nullopt;
    auto text = data.subspan(2, size);
    data = data.subspan(2 + size);
    if (!IsHex(text)) return std::nullopt;
    return text;
  };
  auto salt = take_text(kMaxSaltDigits);
  if (!salt) return std::nullopt;
  auto key = take_text(kMaxKeyDigits);
  if (!key || !data.empty()) return std::nullopt;
  return ServerData{*salt, *key};
}

}  // namespace

SrpClient::SrpClient() {
  std::array<uint8_t, kKeyBytes> random;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A failed random source ends the loop at once; a trivial key is drawn again, and after four
    // of them its message stays in error_.
    if (auto status = RandomBytes(random); !status) {
      error_ = status.error().message();
      break;
    }
    SetPrivateKey(random);
    if (error_.empty()) break;
  }
  Wipe(std::as_writable_bytes(std::span(random)));
}

SrpClient::SrpClient(std::span<const uint8_t> private_key) { SetPrivateKey(private_key); }

SrpClient::~SrpClient() { Wipe(std::as_writable_bytes(std::span(private_key_))); }

// Moving a std::array copies it, so the source's private key has to be wiped explicitly.
SrpClient::SrpClient(SrpClient&& other) noexcept
    : private_key_(other.private_key_), public_key_(other.public_key_), error_(std::move(other.error_)) {
  Wipe(std::as_writable_bytes(std::span(other.private_key_)));
}

SrpClient& SrpClient::operator=(SrpClient&& other) noexcept {
  // Without this test, self-assignment would wipe the client's own key.
  if (this != &other) {
    private_key_ = other.private_key_;
    public_key_ = other.public_key_;
    error_ = std::move(other.error_);
    Wipe(std::as_writable_bytes(std::span(other.private_key_)));
  }
  return *this;
}

void SrpClient::SetPrivateKey(std::span<const uint8_t> private_key) {
  const Group& group = TheGroup();
  Int a = FromBytes(private_key) % group.prime;
  Int public_key = Power(group.generator, a);
  // A private key of 0 ends here, since g^0 = 1.
  if (public_key <= 1) {
    error_ = "Connexion SRP impossible: clé privée triviale";
    return;
  }
  // Drops the message of an earlier refused draw, which would block this usable key.
  error_.clear();
  private_key_ = ToFixed(a);
  public_key_ = ToFixed(public_key);
}

std::vector<uint8_t> SrpClient::PublicKey() const {
  if (!error_.empty()) return {};
  return ToHex(FromBytes(public_key_));
}

core::Result<SrpProof> SrpClient::Proof(std::string_view user, std::string_view password,
                                        std::span<const uint8_t> server_data,
                                        SrpHash hash) const {
  if (!error_.empty()) return core::Fail(error_);
  auto parsed = ParseServerData(server_data);
  if (!parsed) {
    return core::Fail("Réponse SRP du serveur illisible (" + std::to_string(server_data.size()) +
                      " octets)");
  }
  const Group& group = TheGroup();
  const Int& n = group.prime;
  // B is kept in two forms: the number as sent goes into the hashes, the reduced one into the
  // arithmetic.
  Int server_key = FromHex(parsed->key);
  Int server_key_mod = server_key % n;
  if (server_key_mod <= 1) return core::Fail("Clé publique SRP du serveur triviale");

  Int client_key = FromBytes(public_key_);
  std::vector<uint8_t> a_bytes = ToBytes(client_key);
  std::vector<uint8_t> b_bytes = ToBytes(server_key);

  // u = H(A | B)
  std::vector<uint8_t> scramble_input = a_bytes;
  scramble_input.insert(scramble_input.end(), b_bytes.begin(), b_bytes.end());
  Int u = Sha1Int(scramble_input);

  // x = H(salt | H(user ":" password))
  Sha1Hasher inner;
  inner.Update(AsBytes(user));
  inner.Update(AsBytes(":"));
  inner.Update(AsBytes(password));
  std::array<uint8_t, 20> identity = inner.Final();
  Sha1Hasher outer;
  // The characters are hashed, not the number: "FF" enters as 46 46, so another letter case would
  // change x.
  outer.Update(parsed->salt);
  outer.Update(identity);
  std::array<uint8_t, 20> x_bytes = outer.Final();
  Int x = FromBytes(x_bytes);

  // S = (B - k*g^x) ^ (a + u*x), the difference and the exponent each reduced
  // mod N as Firebird reduces them.
  Int kgx = (group.k * Power(group.generator, x)) % n;
  // Adding n first keeps the unsigned difference from going below zero: a reduced B of 5 and a kgx
  // of 7 give n - 2.
  Int base = (server_key_mod + n - kgx) % n;
  Int exponent = (FromBytes(private_key_) + (u * x) % n) % n;
  std::vector<uint8_t> secret = ToBytes(Power(base, exponent));
  std::array<uint8_t, 20> session_key = Sha1(secret);

  // M = H(H(N)^H(g) mod N | H(user) | salt | A | B | K)
  Int n1 = Power(Sha1Int(ToBytes(n)), Sha1Int(ToBytes(group.generator)));
  std::vector<uint8_t> message = ToBytes(n1);
  auto append = [&message](std::span<const uint8_t> bytes) {
    message.insert(message.end(), bytes.begin(), bytes.end());
  };
  // Passing through a number drops the digest's leading zero bytes, whereas session_key below
  // enters with all 20 bytes.
  append(ToBytes(Sha1Int(AsBytes(user))));
  append(parsed->salt);
  append(a_bytes);
  append(b_bytes);
  append(session_key);
  Int proof = hash == SrpHash::kSha256 ? FromBytes(Sha256(message)) : FromBytes(Sha1(message));

  // The result takes its own copy of the session key, so it has to be built before the wipes.
  SrpProof result{ToHex(proof), std::vector<uint8_t>(session_key.begin(), session_key.end())};
  Wipe(std::as_writable_bytes(std::span(identity)));
  Wipe(std::as_writable_bytes(std::span(x_bytes)));
  Wipe(std::as_writable_bytes(std::span(secret)));
  Wipe(std::as_writable_bytes(std::span(session_key)));
  Wipe(std::as_writable_bytes(std::span(message)));
  return result;
}

}  // namespace telvora::firebird::wire
