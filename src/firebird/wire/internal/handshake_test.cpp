/*
 * Checks the handshake's bytes in both directions without a server. Packets and parameter blocks
 * that the client builds are compared with expected bytes or walked item by item through Items, an
 * independent reader of both length forms. Replies of the server are put together with XdrOut, or
 * given as bytes, and handed to the reading functions, cut or oversized ones included. Most tests
 * loop over a table of cases, with SCOPED_TRACE naming the one that fails. The text helpers from
 * params.h, which fit names and paths into items, are tested here too.
 */
#include "firebird/wire/internal/handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/text.h"
#include "firebird/testing/test_bytes.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/params.h"

namespace telvora::firebird::wire {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_view_literals;

// Takes a view so that a literal with the sv suffix keeps its NUL bytes: "db\0\0"sv gives four
// bytes, where a plain literal would stop after two.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Walks clumplets tag by tag; version byte skipped when asked, 4-byte
// lengths behind isc_dpb_version2.
std::vector<std::pair<uint8_t, Bytes>> Items(const Bytes& block, bool versioned) {
  std::vector<std::pair<uint8_t, Bytes>> items;
  std::size_t i = versioned ? 1 : 0;
  // The length form is read off the block's own first byte, so a test need not say which one it
  // expects.
  const std::size_t width = versioned && !block.empty() && block[0] == isc_dpb_version2 ? 4 : 1;
  while (i < block.size()) {
    uint8_t tag = block.at(i);
    std::size_t len = 0;
    // Low byte first: 0, 1, 0, 0 gives 256. at() throws if the block ends within the tag or the
    // length.
    for (std::size_t k = 0; k < width; ++k) len |= std::size_t{block.at(i + 1 + k)} << (8 * k);
    // Tested before the iterators below are formed, since they would otherwise point past the
    // block.
    if (i + 1 + width + len > block.size()) {
      ADD_FAILURE() << "item " << int(tag) << " runs past the block";
      break;
    }
    items.emplace_back(tag, Bytes(block.begin() + static_cast<long>(i + 1 + width),
                                  block.begin() + static_cast<long>(i + 1 + width + len)));
    i += 1 + width + len;
  }
  // The walk must end exactly on the last byte; after the break above this fails as well.
  EXPECT_EQ(i, block.size());
  return items;
}

// Version 3, read only, wait, read committed, record versions.
// Words of an XDR stream, for the packets below.
Bytes Words(std::initializer_list<int32_t> words) {
  XdrOut out;
  for (int32_t w : words) out.Int32(w);
  return out.data();
}

// Joins packet pieces as they are. Padding is not added here, so each expected text spells out its
// own zero bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected bytes show the XDR layout: a 4-byte length, the content, then zeros up to a
// multiple of four.
TEST(LoginPacketTest, TheClientsPacketsWordByWord) {
  struct Case {
    const char* name;
    std::function<void(XdrOut&)> write;
    Bytes want;
  } cases[] = {
      {"connect offering 10 and 13",
       [](XdrOut& out) {
         // Two versions, hence the count 2 and two entries of five words, weighted 2 and 4.
         const int32_t versions[] = {10, 13};
         // Three bytes on purpose: the expected identification ends with one zero of padding.
         const uint8_t id[] = {1, 2, 3};
         WriteConnect(out, "db", versions, id);
       },
       Cat({Words({op_connect, 0, kConnectVersion3, kArchGeneric, 2}), B("db\0\0"sv), Words({2, 3}),
            Bytes{1, 2, 3, 0},
            // Firebird 2.5's 10 bare, the others flagged, each weighted above the one before.
            Words({10, kArchGeneric, 0, kPtypeBatchSend, 2}),
            Words({kProtocolFlag | 13, kArchGeneric, 0, kPtypeBatchSend, 4})})},
      {"first round of op_cont_auth",
       [](XdrOut& out) {
         // The lengths 3, 6 and 10 take 1, 2 and 2 bytes of padding. The last word is the length
         // of the empty fourth text.
         const uint8_t data[] = {'k', 'e', 'y'};
         WriteContAuth(out, data, "Srp256", "Srp256,Srp");
       },
       Cat({Words({op_cont_auth, 3}), B("key\0"sv), Words({6}), B("Srp256\0\0"sv), Words({10}), B("Srp256,Srp\0\0"sv),
            Words({0})})},
      {"attach", [](XdrOut& out) { WriteAttach(out, "/db/x.fdb", Bytes{isc_dpb_version1}); },
       Cat({Words({op_attach, 0, 9}), B("/db/x.fdb\0\0\0"sv), Words({1}), Bytes{isc_dpb_version1, 0, 0, 0}})},
      {"crypt", [](XdrOut& out) { WriteCrypt(out, "ChaCha"); },
       Cat({Words({op_crypt, 6}), B("ChaCha\0\0"sv), Words({9}), B("Symmetric\0\0\0"sv)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each case, so that the comparison covers one packet alone.
    XdrOut out;
    c.write(out);
    EXPECT_EQ(out.data(), c.want);
  }
  // The two sides of the flag: 10 stays as it is, 19 must equal the flagged constant.
  EXPECT_EQ(WireVersion(10), 10);
  EXPECT_EQ(WireVersion(19), kProtocolVersion19);
}

TEST(LoginPacketTest, AcceptsInEachFormAndWhatTheyRefuse) {
  // 15 is left out, so that a well-formed version is refused only because it was not offered.
  const int32_t offered[] = {10, 12, 13, 16};
  // Writes the fields in the order in which ReadAccept takes them; op_accept bodies stop after the
  // first three.
  auto with_data = [](int32_t version, Bytes data, std::string plugin, int32_t done, Bytes keys) {
    XdrOut out;
    out.Int32(version);
    out.Int32(kArchGeneric);
    out.Int32(kPtypeLazySend);
    out.Bytes(data);
    out.String(plugin);
    out.Int32(done);
    out.Bytes(keys);
    return out.data();
  };
  struct Case {
    const char* name;
    int32_t op;
    Bytes body;
    int32_t version;  // 0: refused
    Bytes data = {};
    std::string plugin = {};
    bool authenticated = false;
    Bytes keys = {};
  } cases[] = {
      {"plain accept", op_accept, Words({kProtocolVersion13, kArchGeneric, kPtypeLazySend}), 13},
      {"the flag sign-extended", op_accept, Words({int32_t(0xFFFF800D), kArchGeneric, kPtypeLazySend}), 13},
      {"Firebird 2.5's bare 10", op_accept, Words({10, kArchGeneric, kPtypeBatchSend}), 10},
      {"accept with data", op_accept_data, with_data(kProtocolVersion16, B("salt"), "Srp256", 0, Bytes{0, 1}), 16,
       B("salt"), "Srp256", false, Bytes{0, 1}},
      {"logged in already", op_accept_data, with_data(kProtocolVersion16, {}, "Srp", 1, {}), 16, {}, "Srp", true},
      {"conditional accept", op_cond_accept, with_data(kProtocolVersion12, B("x"), "Legacy_Auth", 0, {}), 12,
       B("x"), "Legacy_Auth"},
      {"a version never offered", op_accept, Words({kProtocolVersion15, kArchGeneric, kPtypeLazySend}), 0},
      {"an offered version without its flag", op_accept, Words({13, kArchGeneric, kPtypeLazySend}), 0},
      {"plugin data beyond the limit", op_cond_accept, Words({kProtocolVersion13, 1, 5, 0x7FFFFFFF}), 0},
      {"cut short", op_accept_data, Words({kProtocolVersion13, 1, 5, 0}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrSpanIn in(c.body);
    auto accept = ReadAccept(c.op, in, offered);
    // The body holds no op code: ReadAccept expects it to be read already and told apart by its
    // argument.
    if (c.version == 0) {
      ASSERT_FALSE(accept.has_value());
      // The prefix shows that the refusal blames the server's reply, for a cut stream as for a
      // version or a length.
      EXPECT_TRUE(accept.error().message().starts_with("réponse du serveur Firebird invalide: "))
          << accept.error().message();
      continue;
    }
    ASSERT_TRUE(accept.has_value()) << accept.error().message();
    EXPECT_EQ(accept->version, c.version);
    // Compared with the flagged form even where the server sent 0xFFFF800D: the high half must be
    // gone.
    EXPECT_EQ(accept->wire_version, WireVersion(c.version));
    EXPECT_EQ(accept->data, c.data);
    EXPECT_EQ(accept->plugin, c.plugin);
    EXPECT_EQ(accept->authenticated, c.authenticated);
    EXPECT_EQ(accept->keys, c.keys);
    // Each form must be read to its last byte, or the next reply would start in the wrong place.
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(LoginPacketTest, TheServersContinuedRounds) {
  XdrOut out;
  out.Bytes(B("salt+B"));
  out.String("Srp");
  out.Bytes(B("Srp256, Srp"));  // its list, dropped
  // A tag, the length 9 and nine letters: 11 bytes. ReadContAuth hands the block back unparsed,
  // hence the check on its size alone.
  out.Bytes(Bytes{0, 9, 'S', 'y', 'm', 'm', 'e', 't', 'r', 'i', 'c'});
  XdrSpanIn in(out.data());
  auto round = ReadContAuth(in);
  ASSERT_TRUE(round.has_value()) << round.error().message();
  EXPECT_EQ(round->data, B("salt+B"));
  EXPECT_EQ(round->plugin, "Srp");
  EXPECT_EQ(round->keys.size(), 11u);
  // Shows that the plugin list was skipped together with its padding, although it is not returned.
  EXPECT_EQ(in.remaining(), 0u);

  // The empty data is accepted, so the refusal comes from the plugin name.
  XdrOut hostile;
  hostile.Bytes({});
  hostile.Int32(int32_t(kMaxName) + 1);  // a plugin name beyond the protocol's
  XdrSpanIn bad(hostile.data());
  auto refused = ReadContAuth(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("réponse du serveur Firebird invalide: "));
}

TEST(ReadOnlyTpbTest, IsTheBlockEveryReadAsksFor) {
  // Spelled as plain numbers: a change to the constant has to be made here as well.
  EXPECT_EQ(kReadOnlyTpb, (std::array<uint8_t, 5>{3, 8, 6, 15, 17}));
}

// No wide version is given, so the limit stays at 255 whatever the size: 256 and 70000 fail alike.
TEST(ClumpletWriterTest, WritesTagLengthValueAndRefusesLongValues) {
  struct Case {
    std::size_t size;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {255, true}, {256, false}, {70000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ClumpletWriter w(isc_dpb_version1);
    auto status = w.Bytes(7, Bytes(c.size, 'x'));
    EXPECT_EQ(status.has_value(), c.ok);
    if (c.ok) {
      // Version, tag and length byte come before the value. With 255 the length byte is at its
      // highest.
      ASSERT_EQ(w.data().size(), 3 + c.size);
      EXPECT_EQ(w.data()[0], isc_dpb_version1);
      EXPECT_EQ(w.data()[1], 7);
      EXPECT_EQ(w.data()[2], c.size);
    } else {
      // The version byte alone remains: a refused value leaves neither a tag nor a length behind.
      EXPECT_EQ(w.data().size(), 1u);
    }
  }
}

// A long item turns the whole block, items before and after it too, into
// the wide form; without a wide version it stays refused.
TEST(ClumpletWriterTest, ALongValueWidensTheBlockWhereAWideVersionIsGiven) {
  ClumpletWriter w(isc_dpb_version1, isc_dpb_version2);
  ASSERT_TRUE(w.String(28, "SYSDBA").has_value());
  // Items of three kinds stand before the long one: a text, an integer and an empty tag. Widen has
  // to carry each over, the empty one included.
  w.Int(63, 3);
  w.Tag(77);
  // One byte more than a narrow length can state.
  Bytes key(256, 'A');
  ASSERT_TRUE(w.Bytes(84, key).has_value());
  // A short item after the change must still get a 4-byte length, or Items would lose its way from
  // here on.
  ASSERT_TRUE(w.String(86, "Srp").has_value());
  EXPECT_EQ(w.data()[0], isc_dpb_version2);
  // The first item again, now 11 bytes: tag, 6 on four bytes, six letters. It was 8 bytes before
  // the block widened.
  EXPECT_EQ(Bytes(w.data().begin() + 1, w.data().begin() + 12), (Bytes{28, 6, 0, 0, 0, 'S', 'Y', 'S', 'D', 'B', 'A'}));
  auto items = Items(w.data(), true);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1], (std::pair<uint8_t, Bytes>{63, {3, 0, 0, 0}}));
  EXPECT_EQ(items[2], (std::pair<uint8_t, Bytes>{77, {}}));
  EXPECT_EQ(items[3], (std::pair<uint8_t, Bytes>{84, key}));
  EXPECT_EQ(items[4], (std::pair<uint8_t, Bytes>{86, B("Srp")}));

  // One byte beyond the wide limit of 65536, refused even though the block is already wide.
  EXPECT_FALSE(w.Bytes(84, Bytes((1 << 16) + 1, 'x')).has_value());
  ClumpletWriter narrow;
  // The message must state the limit that applied, 255, and not the wide one.
  auto refused = narrow.Bytes(84, key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "paramètre Firebird trop long (256 octets, 255 au plus)");
}

TEST(ClumpletWriterTest, IntegersAreLittleEndianFourBytes) {
  ClumpletWriter w;
  w.Int(63, 3);
  // -2 is 0xFFFFFFFE, so the low byte FE comes first.
  w.Int(71, -2);
  EXPECT_EQ(w.data(), (Bytes{63, 4, 3, 0, 0, 0, 71, 4, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// The sizes sit around the edges: 254 fills one part, 255 starts a second with a single byte, and
// no data means no part.
TEST(UserIdentificationTest, SplitsPluginDataInNumberedPartsOf254Bytes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> parts;  // each part's data bytes
  } cases[] = {{0, {}}, {1, {1}}, {254, {254}}, {255, {254, 1}}, {600, {254, 254, 92}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    // The pattern repeats only every 256 bytes, so parts of 254 start differently (0, 242, 228)
    // and a lost or swapped part shows in `joined`.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Filled by position: os user, host, login, first plugin, plugin list, data, crypt level. A
    // field moved in the struct would change what these mean.
    UserIdentification id{"alice", "ShopPC", "SYSDBA", "Srp256", "Srp256,Srp,Legacy_Auth", data, 1};
    auto block = BuildUserIdentification(id);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    Bytes joined;
    std::vector<std::size_t> parts;
    for (const auto& [tag, value] : Items(*block, false)) {
      if (tag != CNCT_specific_data) continue;
      // The number is read from value[0] next, so an empty part has to stop the test.
      ASSERT_FALSE(value.empty());
      // Numbers start at 0 and follow the order of the items.
      EXPECT_EQ(value[0], parts.size());
      parts.push_back(value.size() - 1);
      joined.insert(joined.end(), value.begin() + 1, value.end());
    }
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(joined, data);
  }
}

// The crypt level is 0, not the struct's default 1, so the check shows that the given value is the
// one sent.
TEST(UserIdentificationTest, CarriesTheLoginThePluginsTheCryptLevelAndTheClient) {
  UserIdentification id{"alice", "ShopPC", "SYSDBA", "Srp256", "Srp256,Srp,Legacy_Auth", B("AB"), 0};
  auto block = BuildUserIdentification(id);
  ASSERT_TRUE(block.has_value());
  std::map<uint8_t, Bytes> seen;
  // One entry per tag is enough, as two bytes of plugin data make a single part.
  for (auto& [tag, value] : Items(*block, false)) seen[tag] = value;
  EXPECT_EQ(seen[CNCT_login], B("SYSDBA"));
  EXPECT_EQ(seen[CNCT_plugin_name], B("Srp256"));
  EXPECT_EQ(seen[CNCT_plugin_list], B("Srp256,Srp,Legacy_Auth"));
  EXPECT_EQ(seen[CNCT_client_crypt], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(seen[CNCT_user], B("alice"));
  EXPECT_EQ(seen[CNCT_host], B("shoppc"));
  // Asked with contains: its value is empty, and operator[] would return the same for a missing
  // tag.
  EXPECT_TRUE(seen.contains(CNCT_user_verification));
}

// Each refusal is caused by one thing alone: first a login of 256 bytes, then, with the login
// mended, data one byte longer than 256 parts.
TEST(UserIdentificationTest, RefusesWhatCannotBeSent) {
  UserIdentification id{"u", "pc", std::string(256, 'U'), "Srp", "Srp", {}, 1};
  EXPECT_FALSE(BuildUserIdentification(id).has_value());
  id.login = "U";
  id.specific_data.assign(254 * 256 + 1, 1);
  EXPECT_FALSE(BuildUserIdentification(id).has_value());
}

// The os user and the host, which the server shows in MON$ATTACHMENTS, go
// as whole UTF-8 characters within their 255 bytes, however long or broken.
TEST(UserIdentificationTest, TheClientsOwnNamesGoAsWholeCharacters) {
  std::string accented;
  // 150 letters of two bytes make 300. The limit of 255 falls inside the 128th, so 127 whole
  // letters, 254 bytes, are sent. The ASCII host fills its 255 bytes exactly: 3 + 252.
  for (int i = 0; i < 150; ++i) accented += "é";
  struct Case {
    std::string name, os_user, host, sent_user, sent_host;
  } cases[] = {
      {"as they are", "caisse", "PC-Boutique", "caisse", "pc-boutique"},
      {"longer than an item", accented, "PC-" + std::string(300, 'X'), accented.substr(0, 254),
       "pc-" + std::string(252, 'x')},
      // A Latin-1 environment, say.
      {"bytes that are no character", "caisse\xE9", "PC-\xC3", "caisse\uFFFD", "pc-\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserIdentification id{c.os_user, c.host, "SYSDBA", "Srp256", "Srp256", {}, 1};
    auto block = BuildUserIdentification(id);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    std::map<uint8_t, Bytes> seen;
    for (auto& [tag, value] : Items(*block, false)) seen[tag] = value;
    EXPECT_EQ(seen[CNCT_user], B(c.sent_user));
    EXPECT_EQ(seen[CNCT_host], B(c.sent_host));
  }
}

TEST(DpbTest, CarriesTheConnectionSettings) {
  // 5 + 300 + 8 = 313 bytes, all ASCII, so exactly the last 255 are expected.
  std::string program = "/opt/" + std::string(300, 'p') + "/telvora";
  // `expected` lists the items to compare, not all those sent; `absent` lists tags that must not
  // appear. The process id 4242 is 0x1092, hence the bytes 92, 10, 0, 0.
  struct Case {
    std::string name;
    AttachParameters params;
    std::map<uint8_t, Bytes> expected;
    std::vector<uint8_t> absent;
  } cases[] = {
      {"srp",
       {"SYSDBA", 4242, program, true, "Srp256", "Srp256,Srp,Legacy_Auth", B("proof"), ""},
       {{isc_dpb_lc_ctype, B("UTF8")},
        {isc_dpb_sql_dialect, {3, 0, 0, 0}},
        {isc_dpb_user_name, B("SYSDBA")},
        {isc_dpb_utf8_filename, {}},
        {isc_dpb_process_id, {0x92, 0x10, 0, 0}},
        {isc_dpb_process_name, B(program.substr(program.size() - 255))},
        {isc_dpb_auth_plugin_name, B("Srp256")},
        {isc_dpb_auth_plugin_list, B("Srp256,Srp,Legacy_Auth")},
        {isc_dpb_specific_auth_data, B("proof")}},
       {isc_dpb_password, isc_dpb_password_enc, isc_dpb_sql_role_name}},
      {"legacy before protocol 12",
       {"SYSDBA", 1, "/x", false, "", "", {}, "QP1.3m7dJZk"},
       {{isc_dpb_password_enc, B("QP1.3m7dJZk")}, {isc_dpb_process_name, B("/x")}},
       {isc_dpb_utf8_filename, isc_dpb_auth_plugin_name, isc_dpb_specific_auth_data, isc_dpb_password}},
      {"already authenticated",
       {"READER", 1, "/x", true, "", "", {}, ""},
       {{isc_dpb_user_name, B("READER")}},
       {isc_dpb_password_enc, isc_dpb_auth_plugin_name, isc_dpb_specific_auth_data, isc_dpb_password}},
      // An SRP public key has 256 hex digits unless its first one is 0.
      {"srp key of 256 digits",
       {"SYSDBA", 7, program, true, "Srp", "Srp256,Srp,Legacy_Auth", Bytes(256, 'F'), ""},
       {{isc_dpb_lc_ctype, B("UTF8")},
        {isc_dpb_sql_dialect, {3, 0, 0, 0}},
        {isc_dpb_utf8_filename, {}},
        {isc_dpb_process_name, B(program.substr(program.size() - 255))},
        {isc_dpb_auth_plugin_name, B("Srp")},
        {isc_dpb_specific_auth_data, Bytes(256, 'F')}},
       {isc_dpb_password_enc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dpb = BuildDpb(c.params);
    ASSERT_TRUE(dpb.has_value());
    ASSERT_FALSE(dpb->empty());
    // Of these cases' items, plugin data alone can pass 255 bytes. The long program path, cut to
    // 255, must leave the block narrow.
    EXPECT_EQ((*dpb)[0], c.params.specific_data.size() > 255 ? isc_dpb_version2 : isc_dpb_version1);
    std::map<uint8_t, Bytes> seen;
    for (auto& [tag, value] : Items(*dpb, true)) {
      // Checked before the item is stored, since the map would hide a tag sent twice.
      EXPECT_FALSE(seen.contains(tag)) << int(tag);
      seen[tag] = value;
    }
    for (const auto& [tag, value] : c.expected) {
      ASSERT_TRUE(seen.contains(tag)) << int(tag);
      EXPECT_EQ(seen[tag], value) << int(tag);
    }
    for (uint8_t tag : c.absent) EXPECT_FALSE(seen.contains(tag)) << int(tag);
  }
}

// UpperUser must leave é alone, and a text of exactly the limit passes CheckSendable.
TEST(HandshakeTextTest, UserAndProgramAndSendableChecks) {
  EXPECT_EQ(UpperUser("sysdba_é1"), "SYSDBA_é1");
  EXPECT_EQ(ProgramTail("abc"), "abc");
  EXPECT_EQ(ProgramTail(std::string(300, 'a') + "end").size(), 255u);
  EXPECT_TRUE(CheckSendable("x", "abc", 3).has_value());
  // The explicit size keeps the NUL inside the text; built from the literal alone the string would
  // end before it.
  auto nul = CheckSendable("utilisateur Firebird", std::string("ab\0c", 4), 10);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "utilisateur Firebird invalide: caractère NUL");
  EXPECT_FALSE(CheckSendable("x", "abcd", 3).has_value());
  // Blanks at both ends, a comma followed by a blank and a doubled comma must yield no empty
  // names.
  EXPECT_EQ(SplitPluginList(" Srp256, Srp,,Legacy_Auth "), (std::vector<std::string>{"Srp256", "Srp", "Legacy_Auth"}));
}

// A program started from a folder whose path passes 255 bytes: the end of
// its path, from the first whole character.
TEST(HandshakeTextTest, TheProgramsPathKeepsItsEndFromAWholeCharacter) {
  // Counts the paths whose last 255 bytes begin within a character, the situation this test is
  // about.
  int cut_inside = 0;
  for (std::string letter : {"é", "€"}) {
    std::string folder = "/home/caisse/Téléchargements";
    // 160 letters take 320 or 480 bytes, so the cut always falls in this stretch and never in the
    // start of the path.
    for (int i = 0; i < 4; ++i) {
      folder += "/";
      for (int k = 0; k < 40; ++k) folder += letter;
    }
    // Each added x moves the cut by one byte, so that it meets every position within the letter.
    for (std::size_t pad = 0; pad < letter.size(); ++pad) {
      const std::string program = folder + "/Caisse" + std::string(pad, 'x') + "/telvora";
      SCOPED_TRACE(program.size());
      // A byte of the form 10xxxxxx continues a UTF-8 character: a tail that began with it would
      // be broken.
      cut_inside += (static_cast<unsigned char>(program[program.size() - 255]) & 0xC0) == 0x80;
      const std::string tail = ProgramTail(program);
      EXPECT_TRUE(core::IsValidUtf8(tail));
      EXPECT_TRUE(program.ends_with(tail));
      EXPECT_LE(tail.size(), 255u);
      // At worst the cut falls after the first byte of €, and its two remaining bytes are dropped:
      // 255 - 2.
      EXPECT_GE(tail.size(), 253u);  // at most a character's bytes lost
    }
  }
  // Keeps the test honest: if other path lengths put every cut between characters, the checks
  // above would pass without trying anything.
  EXPECT_EQ(cut_inside, 3);  // é after its first byte, € after its first and its second
  EXPECT_EQ(ProgramTail("/opt/bin/telvora"), "/opt/bin/telvora");
}

// Head and tail are given for the same text and limit. A byte that belongs to no valid character
// becomes U+FFFD, three bytes long, and the limit applies after that: two such bytes would take 6,
// so a limit of 4 keeps one.
TEST(HandshakeTextTest, SendableTextsAreWholeCharactersWithinTheirLimit) {
  struct Case {
    std::string name, text;
    std::size_t limit;
    std::string head, tail;
  } cases[] = {
      {"within", "abc", 5, "abc", "abc"},
      {"exactly", "abcde", 5, "abcde", "abcde"},
      {"ASCII cut anywhere", "abcdef", 4, "abcd", "cdef"},
      {"é cut after its first byte", "aébc", 2, "a", "bc"},
      {"é cut before its last byte", "aébc", 3, "aé", "bc"},
      {"€ cut after one byte", "x€y", 2, "x", "y"},
      {"€ cut after two bytes", "x€y", 3, "x", "y"},
      {"€ kept whole", "x€y", 4, "x€", "€y"},
      {"a lone Latin-1 byte", "caisse\xE9", 255, "caisse\uFFFD", "caisse\uFFFD"},
      {"an overlong NUL", "a\xC0\x80", 255, "a\uFFFD\uFFFD", "a\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", 255, "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      {"a sequence cut short", "ab\xE2\x82", 255, "ab\uFFFD\uFFFD", "ab\uFFFD\uFFFD"},
      {"replacements measured as sent", "\xE9\xE9", 4, "\uFFFD", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendableHead(c.text, c.limit), c.head);
    EXPECT_EQ(SendableTail(c.text, c.limit), c.tail);
  }
}

// Enclosing quotes of either kind are taken off and a doubled quote inside counts once, so "a""b"
// is held as three characters. A login without quotes, or with quotes that do not close at its
// end, comes back unchanged.
TEST(HandshakeTextTest, TheLoginAsTheServerMeasuresIt) {
  struct Case {
    std::string login, held;
  } cases[] = {
      {"SYSDBA", "SYSDBA"},
      {"ÉLODIE", "ÉLODIE"},
      {"\"Joe\"", "Joe"},
      {"'joe'", "joe"},
      {"\"a\"\"b\"", "a\"b"},
      {"\"\"", ""},
      // The server refuses these before it measures them: measured whole.
      {"\"open", "\"open"},
      {"\"a\"b", "\"a\"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    EXPECT_EQ(ServerLogin(c.login), c.held);
  }
}

// Writes the one-byte length form in the order given, which matters: a type has to come before its
// plugin list, and the list before its data. Values must stay within 255 bytes.
Bytes KeyBlock(std::initializer_list<std::pair<uint8_t, Bytes>> items) {
  Bytes out;
  for (const auto& [tag, value] : items) {
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

TEST(ServerKeysTest, ChoicesFollowOurOrderAmongTheServersOffers) {
  Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  // The value of a specific data item: plugin name, NUL, nonce. ParseServerKeys splits it at the
  // first NUL.
  Bytes chacha = B("ChaCha64");
  chacha.push_back(0);
  chacha.insert(chacha.end(), nonce.begin(), nonce.end());
  struct Case {
    std::string name;
    Bytes block;
    std::vector<std::string> plugins;
  } cases[] = {
      {"firebird 3", KeyBlock({{2, B("Srp256, Srp")}, {0, B("Symmetric")}, {1, B("Arc4")}}), {"Arc4"}},
      {"firebird 4", KeyBlock({{0, B("Symmetric")}, {1, B("ChaCha64 ChaCha Arc4")}, {3, chacha}}),
       {"ChaCha64", "ChaCha", "Arc4"}},
      {"other key type", KeyBlock({{0, B("Asymmetric")}, {1, B("Arc4")}}), {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list per case, since ParseServerKeys appends to what it is given.
    std::vector<ServerKey> keys;
    ASSERT_TRUE(ParseServerKeys(c.block, keys).has_value());
    std::vector<std::string> plugins;
    for (const auto& choice : CryptChoices(keys)) {
      plugins.push_back(choice.plugin);
      // ChaCha is offered beside ChaCha64 in the same key, yet must get no data: plugin names are
      // compared whole, not by their beginning.
      if (choice.plugin == "ChaCha64") EXPECT_EQ(choice.specific_data, nonce);
      else EXPECT_TRUE(choice.specific_data.empty());
    }
    EXPECT_EQ(plugins, c.plugins);
  }
}

// Key blocks as a Firebird 5.0.4 server sent them after an Srp256 login. It
// sends the ChaCha plugins' data (ChaCha64's 8-byte nonce, ChaCha's 12-byte
// nonce and zero counter) only from protocol 16 on: below that, only Arc4
// can be keyed.
TEST(ServerKeysTest, RecordedBlocksOfAFirebird5Server) {
  struct Case {
    std::string name;
    std::string block;
    // In our order of preference. The data for ChaCha ends in zero bytes, which must survive: only
    // the first NUL separates name from data.
    std::vector<std::pair<std::string, std::string>> choices;  // plugin, data in hex
  } cases[] = {
      {"protocol 19",
       "000953796d6d6574726963011443686143686136342043686143686120417263340311436861436861363400a0daba5d"
       "3913b40a0317436861436861002276259eef9874da3791547200000000",
       {{"ChaCha64", "a0daba5d3913b40a"}, {"ChaCha", "2276259eef9874da3791547200000000"}, {"Arc4", ""}}},
      {"protocol 15", "000953796d6d657472696301144368614368613634204368614368612041726334",
       {{"ChaCha64", ""}, {"ChaCha", ""}, {"Arc4", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerKey> keys;
    ASSERT_TRUE(ParseServerKeys(FromHex(c.block), keys).has_value());
    // One type and one plugin list make a single key, with the data of both ChaCha plugins
    // attached to it.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].type, "Symmetric");
    std::vector<std::pair<std::string, std::string>> choices;
    // Plugins that came without data are still listed, with an empty value: CryptChoices does not
    // judge whether they can be keyed.
    for (const auto& choice : CryptChoices(keys)) choices.emplace_back(choice.plugin, Hex(choice.specific_data));
    EXPECT_EQ(choices, c.choices);
  }
}

TEST(ServerKeysTest, ClumpletBeyondTheBlockIsMalformed) {
  // A tag without its length byte, a length of 5 with one byte left, and a length of 255 with none
  // left.
  for (Bytes block : {Bytes{0}, Bytes{0, 5, 'a'}, Bytes{1, 255}}) {
    std::vector<ServerKey> keys;
    auto status = ParseServerKeys(block, keys);
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().message().find("invalide"), std::string::npos) << status.error().message();
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
