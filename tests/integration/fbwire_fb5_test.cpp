// Our Firebird wire client against Firebird 5.0's protocol 19, on the 5.0
// shared server (TELVORA_FB_* of the firebird5 fixture).
#include <gtest/gtest.h>


#include "firebird/product_read.h"
#include "firebird/query.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/statement.h"
#include "support/fbclient/oracle.h"
#include "support/firebird_server.h"
#include "support/fixture_databases.h"
#include "support/suite_setup.h"
#include "support/wire_params.h"

namespace telvora::firebird::wire {
namespace {

using core::Context;

// BLOB names and references under and over the 64 KiB that a 5.0 server
// sends with their rows (tests/fixtures/inline_blobs.sql).
class Firebird5InlineBlobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { made_.Make(MakeCatalogue); }
  void SetUp() override { made_.Check(); }
  inline static testing::SuiteSetUp made_;

  static void MakeCatalogue() {
    testing::FirebirdServer s = testing::FirebirdServer::FromEnv();
    if (s.port == 0) return;
    testing::FixtureDatabases db(s, "fb5_inline.lock");
    const std::string blob = "BLOB SUB_TYPE TEXT";
    db.Create(s.data + "/fb5_inline.fdb", "UTF8",
              testing::FixtureDatabases::Tables(blob, blob) +
                  testing::FixtureDatabases::Fixture("inline_blobs.sql"));
  }

  struct Read {
    std::vector<product::Row> rows;
    int32_t protocol = 0;
    uint64_t writes = 0;  // the read's round trips, from the prepare to the commit
  };

  core::Result<Read> ReadAt(std::vector<int32_t> protocols) {
    ConnectParams params = testing::LoopbackParams(server_.port, server_.data + "/fb5_inline.fdb", server_.user,
                                                   server_.password, "/opt/telvora/bin/telvora-fb5-test");
    params.protocols = std::move(protocols);
    ASSIGN_OR_RETURN(std::string sql, ProductQueryAll("PV1_HT"));
    ASSIGN_OR_RETURN(auto connection, Connection::Open(Context(), params));
    Read read;
    read.protocol = connection->protocol();
    ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(Context(), kReadOnlyTpb));
    const uint64_t before = connection->writes();
    RETURN_IF_ERROR(ReadProducts(*connection, Context(), transaction, sql, "000001",
                                 [&](const product::Row& r) { read.rows.push_back(r); }));
    RETURN_IF_ERROR(connection->Commit(Context(), transaction));
    read.writes = connection->writes() - before;
    RETURN_IF_ERROR(connection->Detach(Context()));
    return read;
  }

  testing::FirebirdServer server_ = testing::FirebirdServer::FromEnv();
};

std::string Texts(const product::Row& r) { return r.Barcode + "|" + r.Reference + "|" + r.Name; }

// One read of protocol 19 takes the short texts from the rows and the long
// ones by segments: the rows of 5.0's library and of protocol 18, in fewer
// round trips than protocol 18's, which opens every BLOB of each batch.
TEST_F(Firebird5InlineBlobTest, TextsUnderAndOver64KiBInOneReadEqualTheClientLibrarys) {
  auto sql = ProductQueryAll("PV1_HT");
  ASSERT_TRUE(sql.has_value());
  auto oracle = testing::fbclient::OracleProducts(server_.Target(server_.data + "/fb5_inline.fdb"), *sql, "000001");
  ASSERT_TRUE(oracle.has_value()) << oracle.error().message();
  auto inlined = ReadAt({});
  ASSERT_TRUE(inlined.has_value()) << inlined.error().message();
  auto segmented = ReadAt({18});
  ASSERT_TRUE(segmented.has_value()) << segmented.error().message();
  EXPECT_EQ(inlined->protocol, 19);
  EXPECT_EQ(segmented->protocol, 18);
  ASSERT_EQ(inlined->rows.size(), oracle->size());
  ASSERT_EQ(segmented->rows.size(), oracle->size());
  ASSERT_GT(oracle->size(), std::size_t(2 * kFetchBatch));
  std::size_t under = 0, over = 0;
  for (std::size_t i = 0; i < oracle->size(); ++i) {
    const std::string want = Texts((*oracle)[i]);
    ASSERT_TRUE(Texts(inlined->rows[i]) == want) << "row " << i << ": " << (*oracle)[i].Barcode;
    ASSERT_TRUE(Texts(segmented->rows[i]) == want) << "row " << i << ": " << (*oracle)[i].Barcode;
    const std::size_t name = (*oracle)[i].Name.size();
    if (name > 65535) ++over;
    if (name > 32767 && name < 65535) ++under;
  }
  EXPECT_EQ(under, 1u);
  EXPECT_EQ(over, 2u);
  // Protocol 18 opens and reads each batch's BLOBs in rounds of their own;
  // protocol 19 only those of the long texts.
  const uint64_t batches = oracle->size() / kFetchBatch + 1;
  EXPECT_LE(inlined->writes + batches, segmented->writes)
      << "19: " << inlined->writes << " writes, 18: " << segmented->writes;
}

}  // namespace
}  // namespace telvora::firebird::wire
