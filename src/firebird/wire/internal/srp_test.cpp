/*
 * Checks the SRP client against one recorded session, against a server computation written
 * separately here, and on input it must refuse. SrpServerSide is built from the user's data and
 * its own private key; Data gives the bytes to hand to the client, and Finish works out from the
 * client's public key the session key and proof to expect. It shares the SHA functions with the
 * client but calculates with cpp_int numbers of unlimited size and its own copy of N, so a slip in
 * the client's arithmetic shows as a difference. Refusals are compared by their exact message.
 */
#include "firebird/wire/internal/srp.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <iterator>
#include <sstream>
#include <string>

#include "firebird/testing/test_bytes.h"
#include "firebird/wire/internal/sha.h"

namespace telvora::firebird::wire {
namespace {

using boost::multiprecision::cpp_int;

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The server's plugin data: two texts, each after its length (2 bytes, low first).
std::vector<uint8_t> ServerData(std::string_view salt, std::string_view key) {
  // "AB" and "1234" give 02 00 41 42 04 00 31 32 33 34, 10 bytes. Nothing is validated, so the
  // refusal tests can build bad data with it too.
  std::vector<uint8_t> data;
  for (std::string_view text : {salt, key}) {
    data.push_back(uint8_t(text.size()));
    data.push_back(uint8_t(text.size() >> 8));
    data.insert(data.end(), text.begin(), text.end());
  }
  return data;
}

// Published by another Firebird driver's tests, which took them from a
// Jaybird session: Srp256, user FBUSR, password fbpwd.
TEST(SrpClient, MatchesJaybirdSession) {
  // A fixed private key makes the whole exchange repeatable. It has only 16 bytes, far fewer than
  // N.
  SrpClient client(FromHex("676add8528d92dd956aab0332a197462"));
  EXPECT_EQ(Text(client.PublicKey()),
            "B9C5052C23B826CD50390142B2BBB8A6B72809594D3E2EC9EF1DE270F0FD654B4C1F6EF9354BD6A6905F"
            "AD1F8EA2E1FC7D502A81DA7D9BB6CF3EAD2FE9E8DE842EC9EAB0AA008B4F50DBCCC0538E8CE9F15E00C6"
            "67F3F8F69E498C750F55F71F0B7ADE139FA7406A95468B1257E8E54BC91248C11481196922CF84B5BE74"
            "E055");
  // The key's lower-case digits do not matter, because the client hashes B as a number; the salt's
  // case does, because it is hashed as text.
  auto data = ServerData(
      "ACC110898A853390A449D6C822FB29A4A5DC9401752353531D003B562D2068C3",
      "6f460f8184112b6bd6e14d833e4eb881a17b25c6fb70bbe02db67528a4d4f213adf272af080574b44cda8d63"
      "ccc7f66482a73150156576e8f4998fe0dd9724d1182170f15aa6222f81e04a7abb05a1fee54209734f307f"
      "42468919565a082b12418c700db9cc1e50f88dd39cce32df0bded4f68c06ca8a851373fb432cd0fc9f");
  auto proof = client.Proof("FBUSR", "fbpwd", data, SrpHash::kSha256);
  ASSERT_TRUE(proof.has_value()) << proof.error().message();
  // The session key is checked before the proof: if only the proof differs, the fault lies in
  // building M, not in u, x or S.
  EXPECT_EQ(Hex(proof->session_key), "c6837f71b3a8f342921fe19ac0d08830ef86ab0a");
  EXPECT_EQ(Text(proof->proof), "E3F01A2478148DF58A5F124E5FFF37B8C46C3277FF237DF83E54BAF6890A9899");
}

// The server's side of the exchange, written from Firebird's server code
// (SrpManagement, SrpServer, srp.cpp): what it stores for a user, the key it
// sends, the session key it derives and the proof it expects.
class SrpServerSide {
 public:
  // Written out again because the client's constant is local to srp.cpp; a wrong digit in either
  // copy makes the exchange tests fail.
  static const cpp_int& N() {
    static const cpp_int n(
        "0xE67D2E994B2F900C3F41F08F5BB2627ED0D49EE1FE767A52EFCD565CD6E768812C3E1E9CE8F0A8BEA6CB13"
        "CD29DDEBF7A96D4A93B55D488DF099A15C89DCB0640738EB2CBDD9A8F7BAB561AB1B0DC1C6CDABF303264A08"
        "D1BCA932D1F1EE428B619D970F342ABA9A65793B8B2F041AE5364350C16F735F56ECBCA87BD57B29E7");
    return n;
  }

  // salt: the server's stored salt bytes; it sends and hashes their hex text.
  SrpServerSide(std::string user, std::string password, std::vector<uint8_t> salt,
                std::vector<uint8_t> private_key, SrpHash hash)
      : user_(std::move(user)), hash_(hash) {
    // Going through a number drops the salt's leading zeros: the "short salt" case sends the six
    // digits "ABCDEF", not 64.
    salt_text_ = UpperHex(Num(salt));
    // The verifier, made when the user was created.
    std::string identity = user_ + ":" + password;
    // The same x as the client's, but hashed from joined buffers instead of piece by piece.
    auto inner = Sha1(Bytes(identity));
    std::vector<uint8_t> outer = Bytes(salt_text_);
    outer.insert(outer.end(), inner.begin(), inner.end());
    cpp_int x = Num(Sha1(outer));
    // v = g^x; everything the server computes later uses v, not the password.
    verifier_ = Pow(2, x);
    b_ = Num(private_key) % N();
    // k = H(N | pad(g)): N's bytes, zeros up to its length, then g's byte.
    std::vector<uint8_t> k_input = Bytes(N());
    // N fills 128 bytes, so this leaves 255, and the byte pushed next makes 256.
    k_input.resize(k_input.size() * 2 - 1, 0);
    k_input.push_back(2);
    cpp_int k = Num(Sha1(k_input));
    // B = k*v + g^b. The client takes k*g^x away again, which leaves g^b only if its password
    // gives the same x.
    public_key_ = (k * verifier_ + Pow(2, b_)) % N();
  }

  // Depends only on what the constructor computed, so it can be called before or after Finish.
  std::vector<uint8_t> Data() const { return ServerData(salt_text_, UpperHex(public_key_)); }

  // Session key and expected proof once the client's key `a_text` arrived.
  std::pair<std::string, std::string> Finish(std::string_view a_text) const {
    // The prefix makes cpp_int read the client's text as hexadecimal.
    cpp_int a("0x" + std::string(a_text));
    std::vector<uint8_t> ab = Bytes(a);
    auto b_bytes = Bytes(public_key_);
    ab.insert(ab.end(), b_bytes.begin(), b_bytes.end());
    cpp_int u = Num(Sha1(ab));
    // The server raises A * v^u to b, the client raises B - k*g^x to a + u*x. With v = g^x both
    // are g^(b*(a + u*x)) mod N, which is why the two session keys can be compared.
    cpp_int secret = Pow((a * Pow(verifier_, u)) % N(), b_);
    auto key = Sha1(Bytes(secret));

    cpp_int n1 = Pow(Num(Sha1(Bytes(N()))), Num(Sha1(Bytes(cpp_int(2)))));
    std::vector<uint8_t> m = Bytes(n1);
    // The order of the parts is part of the protocol. The user's digest goes through Num and so
    // loses any leading zero bytes; the session key keeps its full 20.
    for (auto part : {Bytes(Num(Sha1(Bytes(user_)))), Bytes(salt_text_), Bytes(a),
                      Bytes(public_key_), std::vector<uint8_t>(key.begin(), key.end())}) {
      m.insert(m.end(), part.begin(), part.end());
    }
    cpp_int proof = hash_ == SrpHash::kSha256 ? Num(Sha256(m)) : Num(Sha1(m));
    return {Hex(key), UpperHex(proof)};
  }

 private:
  static cpp_int Pow(const cpp_int& base, const cpp_int& exponent) {
    return cpp_int(powm(base, exponent, N()));
  }
  // Big-endian; an empty span gives 0, the value of a new cpp_int.
  static cpp_int Num(std::span<const uint8_t> bytes) {
    cpp_int n;
    if (!bytes.empty()) import_bits(n, bytes.begin(), bytes.end(), 8, true);
    return n;
  }
  static std::vector<uint8_t> Bytes(const cpp_int& n) {
    std::vector<uint8_t> out;
    // Zero has to become no bytes, the same rule as in the client's hashes.
    if (n != 0) export_bits(n, std::back_inserter(out), 8, true);
    return out;
  }
  // The qualification is needed: inside the class a plain Bytes(text) would find this member again
  // and call itself without end.
  static std::vector<uint8_t> Bytes(std::string_view text) { return wire::Bytes(text); }
  // The stream prints no prefix and no leading zeros, and "0" for zero, the form the client's
  // ToHex has to produce.
  static std::string UpperHex(const cpp_int& n) {
    std::ostringstream out;
    out << std::hex << std::uppercase << n;
    return out.str();
  }

  // salt_text_ is both sent and hashed, so the two uses cannot drift apart.
  std::string user_, salt_text_;
  SrpHash hash_;
  cpp_int verifier_, b_, public_key_;
};

// The salt and both private keys are hex text, decoded by the test. The name only labels failures.
struct ExchangeCase {
  std::string_view name, user, password, salt, client_key, server_key;
};

// Firebird's own fixed test numbers (its srp.h debug mode and test_srp.cpp:
// salt 02E2…054F, both private keys 6097…4393, SYSDBA/masterkey), then
// salts and keys whose numbers have leading zero bytes, so that the texts
// and byte strings come out shorter than their full size.
const ExchangeCase kExchanges[] = {
    {"firebird debug numbers", "SYSDBA", "masterkey",
     "02E268803000000079A478A700000002D1A6979000000026E1601C000000054F",
     "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393",
     "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393"},
    {"short salt", "SYSDBA", "masterkey", "0000000000000000000000000000000000000000000000000000000000ABCDEF",
     "01", "02"},
    {"accents and spaces", "DUPONT", "mot de passe é", "FF", "1234", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    {"empty password", "USER_1", "", "010C2D5DC61DC3C5EA262E38FB0BEE454A720AEFE1CC4D15CBD4654001234E64",
     "7777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777"
     "7777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777"
     "7777777777777777777777777777777777777777777777777777777777777777777777",
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000003"},
    {"quoted mixed-case login", "MixedCase", "Secret", "ABCDEF", "0F0F", "F0F0"},
};

// Runs each exchange with both hashes. The session key must not depend on the hash, since the
// server side uses it for the proof alone.
TEST(SrpClient, AgreesWithFirebirdsServerComputation) {
  for (const auto& c : kExchanges) {
    for (SrpHash hash : {SrpHash::kSha1, SrpHash::kSha256}) {
      SCOPED_TRACE(std::string(c.name) + (hash == SrpHash::kSha1 ? " Srp" : " Srp256"));
      SrpClient client(FromHex(c.client_key));
      SrpServerSide server(std::string(c.user), std::string(c.password), FromHex(c.salt),
                           FromHex(c.server_key), hash);
      // The server needs the client's public key before it can finish, just as in a real login.
      auto [key, expected_proof] = server.Finish(Text(client.PublicKey()));
      auto proof = client.Proof(c.user, c.password, server.Data(), hash);
      ASSERT_TRUE(proof.has_value()) << proof.error().message();
      EXPECT_EQ(Hex(proof->session_key), key);
      EXPECT_EQ(Text(proof->proof), expected_proof);

      // A wrong password, or the user name in another case, gives another
      // session key and a proof the server refuses.
      for (auto [user, password] : {std::pair{std::string(c.user), std::string(c.password) + "x"},
                                    std::pair{std::string("sysdba"), std::string(c.password)}}) {
        auto wrong = client.Proof(user, password, server.Data(), hash);
        // The client cannot tell that a password is wrong: Proof still succeeds, and only
        // comparing the results reveals it.
        ASSERT_TRUE(wrong.has_value());
        EXPECT_NE(Hex(wrong->session_key), key);
        EXPECT_NE(Text(wrong->proof), expected_proof);
      }
    }
  }
}

// Covers the default constructor, whose keys cannot be predicted, so the expected values have to
// come from the server side.
TEST(SrpClient, FreshKeysAreRandomAndWork) {
  SrpClient first, second;
  std::string a1 = Text(first.PublicKey()), a2 = Text(second.PublicKey());
  // An empty text would mean that no usable key was drawn, and the comparisons below would say
  // little.
  ASSERT_FALSE(a1.empty());
  EXPECT_NE(a1, a2);
  EXPECT_GE(a1.size(), 200u);  // a 1024-bit number short of 200 hex digits: 2^-224
  SrpServerSide server("SYSDBA", "masterkey", FromHex("1234"), FromHex("42"), SrpHash::kSha256);
  auto [key, expected_proof] = server.Finish(a1);
  auto proof = first.Proof("SYSDBA", "masterkey", server.Data(), SrpHash::kSha256);
  ASSERT_TRUE(proof.has_value()) << proof.error().message();
  EXPECT_EQ(Hex(proof->session_key), key);
  EXPECT_EQ(Text(proof->proof), expected_proof);
}

TEST(SrpClient, PublicKeyIsFirebirdsHexText) {
  // g^1 and g^8: upper-case, no leading zeros.
  EXPECT_EQ(Text(SrpClient(FromHex("01")).PublicKey()), "2");
  // 2^8 is 256, bytes 01 00: the first prints as one digit, the second keeps both zeros.
  EXPECT_EQ(Text(SrpClient(FromHex("0008")).PublicKey()), "100");
  // a is reduced mod N: N + 1 behaves as 1.
  auto n_plus_one = FromHex(
      "E67D2E994B2F900C3F41F08F5BB2627ED0D49EE1FE767A52EFCD565CD6E768812C3E1E9CE8F0A8BEA6CB13CD29"
      "DDEBF7A96D4A93B55D488DF099A15C89DCB0640738EB2CBDD9A8F7BAB561AB1B0DC1C6CDABF303264A08D1BCA9"
      "32D1F1EE428B619D970F342ABA9A65793B8B2F041AE5364350C16F735F56ECBCA87BD57B29E8");
  // The result tells whether the reduction happened: N is prime, so an unreduced exponent N + 1
  // would give g^2, "4".
  EXPECT_EQ(Text(SrpClient(n_plus_one).PublicKey()), "2");
}

// A private key of 0 gives the public key g^0 = 1. The server data is well formed, so the error
// can only come from the client's own key.
TEST(SrpClient, RefusesATrivialPrivateKey) {
  SrpClient zero(FromHex("00"));
  EXPECT_TRUE(zero.PublicKey().empty());
  auto proof = zero.Proof("SYSDBA", "masterkey", ServerData("AB", "1234"), SrpHash::kSha1);
  ASSERT_FALSE(proof.has_value());
  EXPECT_EQ(proof.error().message(), "Connexion SRP impossible: clé privée triviale");
}

// Each case breaks one rule of the data's shape or of the key's value. Shape errors report the
// size of the whole data; the last four cases parse correctly and fail on B mod N, which is 0 or
// 1.
TEST(SrpClient, RefusesMalformedServerData) {
  const std::string n_hex =
      "E67D2E994B2F900C3F41F08F5BB2627ED0D49EE1FE767A52EFCD565CD6E768812C3E1E9CE8F0A8BEA6CB13CD29"
      "DDEBF7A96D4A93B55D488DF099A15C89DCB0640738EB2CBDD9A8F7BAB561AB1B0DC1C6CDABF303264A08D1BCA9"
      "32D1F1EE428B619D970F342ABA9A65793B8B2F041AE5364350C16F735F56ECBCA87BD57B29E7";
  // The well-formed data has 10 bytes, so this variant has 11 and the truncated one 9.
  auto with_tail = ServerData("AB", "1234");
  with_tail.push_back('0');
  auto truncated = ServerData("AB", "1234");
  truncated.pop_back();
  // All digits are valid hex, so only the length can be refused: 2 + 65 + 2 + 4 = 73 bytes.
  auto long_salt = ServerData(std::string(65, 'A'), "1234");
  // 257 digits, one over the limit: 2 + 2 + 2 + 257 = 263 bytes.
  auto long_key = ServerData("AB", "1" + std::string(256, '0'));
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    std::string error;
  } cases[] = {
      {"empty", {}, "Réponse SRP du serveur illisible (0 octets)"},
      {"one byte", {4}, "Réponse SRP du serveur illisible (1 octets)"},
      {"salt only", FromHex("02004142"), "Réponse SRP du serveur illisible (4 octets)"},
      {"salt longer than the data", FromHex("0900414243"), "Réponse SRP du serveur illisible (5 octets)"},
      {"empty salt", ServerData("", "1234"), "Réponse SRP du serveur illisible (8 octets)"},
      {"empty key", ServerData("AB", ""), "Réponse SRP du serveur illisible (6 octets)"},
      {"key shorter than its length", truncated, "Réponse SRP du serveur illisible (9 octets)"},
      {"bytes after the key", with_tail, "Réponse SRP du serveur illisible (11 octets)"},
      {"salt of 65 digits", long_salt, "Réponse SRP du serveur illisible (73 octets)"},
      {"key of 257 digits", long_key, "Réponse SRP du serveur illisible (263 octets)"},
      {"key not hex", ServerData("AB", "12G4"), "Réponse SRP du serveur illisible (10 octets)"},
      {"negative key", ServerData("AB", "-1234"), "Réponse SRP du serveur illisible (11 octets)"},
      {"salt with a NUL", ServerData(std::string_view("A\0", 2), "1234"), "Réponse SRP du serveur illisible (10 octets)"},
      {"key 0", ServerData("AB", "0"), "Clé publique SRP du serveur triviale"},
      {"key 1", ServerData("AB", "0001"), "Clé publique SRP du serveur triviale"},
      {"key N", ServerData("AB", n_hex), "Clé publique SRP du serveur triviale"},
      {"key N + 1", ServerData("AB", n_hex.substr(0, n_hex.size() - 1) + "8"),
       "Clé publique SRP du serveur triviale"},
  };
  // One client serves all cases, because a refused Proof leaves nothing behind in it.
  SrpClient client(FromHex("1234"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proof = client.Proof("SYSDBA", "masterkey", c.data, SrpHash::kSha256);
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error().message(), c.error);
  }
  // The largest data Firebird allows still parses: 64 salt digits, 256 key digits.
  auto largest = client.Proof("SYSDBA", "masterkey",
                              ServerData(std::string(64, 'A'), "1" + std::string(255, '0')),
                              SrpHash::kSha256);
  // This key is 16^255, less than N and far above 1, so it passes the triviality check as well as
  // the length limits. Only success is checked, not the values.
  EXPECT_TRUE(largest.has_value());
}

}  // namespace
}  // namespace telvora::firebird::wire
