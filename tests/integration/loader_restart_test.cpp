// A read that starts over, end to end: the console's dry run of a catalogue
// whose names are BLOB texts, one of them longer than the server's cast near
// the end, against the real Firebird server of the test run and a real
// ingestion stand-in. What the first pass gave before the long text must
// leave no trace: the reply, the items received, the report and the rows
// read are those of a twin catalogue whose names are VARCHARs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/handler.h"
#include "config/manager.h"
#include "support/firebird_server.h"
#include "support/fixture_databases.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/suite_setup.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace telvora::app {
namespace {

using namespace std::chrono_literals;
using testing::FirebirdServer;
using testing::Reply;

// The two catalogues of tests/fixtures/restart.sql: the column types of
// each, and the long name's length in units of its set. The twin's names are
// VARCHARs without a character set holding UTF-8 bytes, read as the same
// texts: a WIN1252 VARCHAR of 9 000 characters is more than a UTF8
// connection's message carries (8 191), whatever reads it.
struct Catalogue {
  const char* name;
  const char* ref;
  const char* text;
  const char* long_name;
};
constexpr Catalogue kBlobs = {"restart_blobs", "BLOB SUB_TYPE TEXT CHARACTER SET UTF8",
                              "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", "9000"};
constexpr Catalogue kVarchars = {"restart_varchars", "VARCHAR(40) CHARACTER SET UTF8",
                                 "VARCHAR(18000) CHARACTER SET NONE", "18000"};

// What the dry run of one catalogue gave.
struct DryRun {
  Reply reply;
  std::string items;                     // the bodies received, their "updated_at" blanked
  std::vector<std::string> source_ids;  // in the order received
  std::string report;                   // GET /api/report after its "read_at"
  std::string progress;                 // GET /api/progress of the action
};

class LoaderRestartTest : public ::testing::Test {
 protected:
  LoaderRestartTest()
      : manager_(dir_ / "Telvora/config.json", config::DefaultProtector(dir_ / "Telvora")),
        server_(newHandler(manager_, defaultProductLoader, defaultCloudSender), ServerLimits()) {}

  // Both catalogues, made once per run with isql-fb; a database is whole once
  // its mark is there.
  static void SetUpTestSuite() { made_.Make(MakeCatalogues); }
  void SetUp() override { made_.Check(); }
  inline static testing::SuiteSetUp made_;

  static std::string Path(const FirebirdServer& s, const Catalogue& c) { return s.data + "/" + c.name + ".fdb"; }

  static void MakeCatalogues() {
    FirebirdServer s = FirebirdServer::FromEnv();
    if (s.port == 0) return;
    testing::FixtureDatabases db(s, "restart.lock");
    for (const Catalogue& c : {kBlobs, kVarchars}) {
      db.Create(Path(s, c), "WIN1252",
                testing::FixtureDatabases::Tables(c.ref, c.text) +
                    testing::FixtureDatabases::Fixture("restart.sql", {{"@NAME@", c.text}, {"@LONG@", c.long_name}}));
    }
  }

  std::string Form(const Catalogue& c) const {
    return "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(fb_.port) +
           ",\"database_path\":\"" + Path(fb_, c) + "\",\"username\":\"SYSDBA\",\"password\":\"" + fb_.password +
           "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"" + standin_.url() +
           "\",\"connector_key\":\"connector-key\"}";
  }

  Reply Ask(const std::string& method, const std::string& target, const std::string& extra = "",
            const std::string& body = "") {
    testing::RawClient client(server_.port(), 200s);
    auto reply = client.Request(testing::Get(method, target, "127.0.0.1:17891", extra, body));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }

  DryRun Run(const Catalogue& c) {
    DryRun run;
    const std::size_t before = standin_.requests().size();
    run.reply = Ask("POST", "/api/dry-run", std::string("Telvora-Action: ") + c.name + "\r\n", Form(c));
    const auto requests = standin_.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      std::string body = requests[i].body;
      const std::string stamp = "\"updated_at\":\"";
      for (std::size_t at = body.find(stamp); at != std::string::npos; at = body.find(stamp, at + stamp.size())) {
        body.erase(at + stamp.size(), body.find('"', at + stamp.size()) - (at + stamp.size()));
      }
      const std::string id = "\"source_id\":\"";
      for (std::size_t at = body.find(id); at != std::string::npos; at = body.find(id, at + 1)) {
        const std::size_t from = at + id.size();
        run.source_ids.push_back(body.substr(from, body.find('"', from) - from));
      }
      run.items += body + "\n";
    }
    const std::string report = Ask("GET", "/api/report").body;
    const std::size_t read_at = report.find("\"read_at\":\"");
    const std::size_t rest = report.find("\",", read_at + 11);
    run.report = read_at == std::string::npos || rest == std::string::npos ? report : report.substr(rest + 2);
    run.progress = Ask("GET", std::string("/api/progress?action=") + c.name).body;
    return run;
  }

  testing::TempDir dir_;
  FirebirdServer fb_ = FirebirdServer::FromEnv();
  testing::IngestStandIn standin_;
  config::Manager manager_;
  testing::TestServer server_;
};

TEST_F(LoaderRestartTest, ReadThatStartsOverCountsAndSendsEachRowOnce) {
  // 1 205 rows: 121 without barcode, 121 without price, 120 without name;
  // 843 items, 49 of them on four shared barcodes. The BLOB read's first pass
  // gives the 1 200 rows before the long name, then starts over.
  const DryRun twin = Run(kVarchars);
  ASSERT_EQ(twin.reply.status, 200) << twin.reply.body;
  EXPECT_EQ(twin.reply.body,
            "{\"batches\":2,\"dry_run\":true,\"message\":\"Dry Run envoyé à Telvora Cloud; aucune écriture "
            "WooCommerce\",\"sent\":843,\"skipped\":362}\n");
  EXPECT_EQ(twin.source_ids.size(), 843u);
  EXPECT_EQ(std::set<std::string>(twin.source_ids.begin(), twin.source_ids.end()).size(), 843u);
  EXPECT_TRUE(twin.report.starts_with(
      R"j("depot":"000001","price_field":"PV1_HT","rows":1205,"items":843,"skipped":362,)j"
      R"j("reasons":[{"reason":"code-barres vide","rows":121},{"reason":"nom vide","rows":120},)j"
      R"j({"reason":"prix absent ou non positif","rows":121}],"warnings":[],)j"))
      << twin.report.substr(0, 400);
  EXPECT_NE(twin.report.find(R"j("shared_barcodes":4,"shared_items":49,)j"), std::string::npos);
  EXPECT_NE(twin.progress.find("\"rows\":1205,"), std::string::npos) << twin.progress;
  std::string long_name;
  for (int i = 0; i < 9000; ++i) long_name += "é";
  EXPECT_NE(twin.items.find("\"name\":\"" + long_name + "\""), std::string::npos);

  const DryRun blobs = Run(kBlobs);
  ASSERT_EQ(blobs.reply.status, 200) << blobs.reply.body;
  EXPECT_EQ(blobs.reply.body, twin.reply.body);
  EXPECT_EQ(blobs.source_ids, twin.source_ids);
  EXPECT_TRUE(blobs.items == twin.items) << "the items received differ from the twin's";
  EXPECT_EQ(blobs.report, twin.report);
  EXPECT_NE(blobs.progress.find("\"rows\":1205,"), std::string::npos) << blobs.progress;
}

}  // namespace
}  // namespace telvora::app
