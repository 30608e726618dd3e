/*
 * Pins down how a newly read event or session is combined with the row already stored under the
 * same id. Events go in through insert_event, which prices, merges and links them, and sessions
 * through merge_session; the tests then read the rows back and compare. Most calls write at once,
 * while a store with deferred writes keeps sessions back until flush, and the last test requires
 * both ways to end in the same rows. Within a test the order of arrival matters, since each insert
 * meets what the ones before it left.
 */
#include "core/store/engine.hpp"
#include "core/ingest/ingest_store.hpp"
#include "core/ingest/ingest.hpp"
#include "core/pricing/price_book.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using testing_support::TempFolder;

// Prices are per million tokens, so an event of this size costs exactly its model's rate.
constexpr std::uint64_t kMillion = 1'000'000;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Engine> opened = Engine::isolated(folder_.file("index.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    engine_.emplace(std::move(opened).value());
    // One dollar per million input tokens for "m-a", two for "m-b".
    ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 1.0, "va")).ok());
    ASSERT_TRUE(pricing::store_price(engine(), price("m-b", 2.0, "vb")).ok());
  }

  static Price price(std::string model, double input, std::string version) {
    Price row;
    row.model = std::move(model);
    row.input = input;
    row.version = std::move(version);
    row.source = "test";
    row.retrieved_at = "2026-01-01T00:00:00.000Z";
    return row;
  }

  Engine& engine() { return *engine_; }

  // The defaults stand for one file of one source. Tests pass another path to show the same event
  // found in a second file.
  void insert(Event event, const std::string& path = "/logs/a.jsonl",
              const std::string& source = "src") {
    Status status = ingest::insert_event(engine(), std::move(event), source, path);
    ASSERT_TRUE(status.ok()) << status.error().full_text();
  }

  // The stored event and its nano column.
  std::pair<Event, std::int64_t> stored(const std::string& id) {
    Result<sql::Statement> select = engine().db().prepare("SELECT data,nano FROM events WHERE id=?1");
    EXPECT_TRUE(select.ok());
    select->bind(1, id);
    Result<bool> row = select->step();
    EXPECT_TRUE(row.ok() && *row) << id;
    // A missing row gives an empty event and zero, so the test goes on and reports its other
    // expectations too.
    if (!row.ok() || !*row) return {};
    Result<Event> event = read_event(select->text(0));
    EXPECT_TRUE(event.ok());
    return {event.ok() ? *event : Event{}, select->int64(1)};
  }

  std::string stored_text(const std::string& id) {
    Result<sql::Statement> select = engine().db().prepare("SELECT data FROM events WHERE id=?1");
    select->bind(1, id);
    EXPECT_TRUE(select->step().value());
    return std::string(select->text(0));
  }

  // One text per link, path and source joined by a bar, in sorted order so that lists can be
  // compared directly.
  std::vector<std::string> origins(const std::string& id) {
    Result<sql::Statement> select = engine().db().prepare(
        "SELECT path||'|'||source_id FROM origins WHERE event_id=?1 ORDER BY path,source_id");
    select->bind(1, id);
    std::vector<std::string> rows;
    while (select->step().value()) rows.emplace_back(select->text(0));
    return rows;
  }

  SessionMeta stored_session(const std::string& id) {
    Result<std::optional<Json>> document = engine().get(Table::sessions, id);
    EXPECT_TRUE(document.ok() && document->has_value()) << id;
    if (!document.ok() || !document->has_value()) return {};
    Result<SessionMeta> session = read_session(**document);
    EXPECT_TRUE(session.ok());
    return session.ok() ? *session : SessionMeta{};
  }

  TempFolder folder_;
  std::optional<Engine> engine_;
};

// Only input tokens are set and the total equals them. A test that fills in other counts leaves
// this total as it is and relies on the merge to work it out again.
Event event(std::string id, std::string kind, std::string timestamp, std::uint64_t input,
            std::string model = "m-a", std::string session = "s1") {
  Event e;
  e.id = std::move(id);
  e.session_id = std::move(session);
  e.timestamp = std::move(timestamp);
  e.model = std::move(model);
  e.scope = "session-own";
  e.kind = std::move(kind);
  e.usage.input = input;
  e.usage.total = input;
  e.source_path = "/logs/a.jsonl";
  e.parser_version = "vantle/1.0";
  e.ingested_at = "2026-03-01T00:00:00.000Z";
  return e;
}

TEST_F(StoreTest, AFirstArrivalIsPricedStoredAndLinkedOnce) {
  insert(event("e1", "response-final", "2026-03-01T10:00:00.000Z", kMillion));
  auto [stored_event, nano] = stored("e1");
  EXPECT_EQ(stored_event.pricing_version, "va");
  // A million tokens at one dollar per million cost one dollar, held as 1'000'000'000 in the nano
  // column.
  EXPECT_EQ(nano, 1'000'000'000);
  EXPECT_EQ(stored_event.usage.cost, 1.0);
  EXPECT_EQ(origins("e1"), std::vector<std::string>{"/logs/a.jsonl|src"});

  // Read again from the same file: the first indexing time and price version stay, no new link.
  Event again = event("e1", "response-final", "2026-03-01T10:00:00.000Z", kMillion);
  again.ingested_at = "2026-05-05T00:00:00.000Z";
  // The rate rises to 5.0 under a new version before the second reading. An event priced again
  // would show "va2" and five times the cost.
  ASSERT_TRUE(pricing::store_price(engine(), price("m-a", 5.0, "va2")).ok());
  insert(again);
  auto [reread, reread_nano] = stored("e1");
  EXPECT_EQ(reread.ingested_at, "2026-03-01T00:00:00.000Z");
  EXPECT_EQ(reread.pricing_version, "va");
  EXPECT_EQ(reread_nano, 1'000'000'000);
  EXPECT_EQ(origins("e1").size(), 1u);

  // Found in a second file: a second link.
  insert(event("e1", "response-final", "2026-03-01T10:00:00.000Z", kMillion), "/logs/b.jsonl");
  EXPECT_EQ(origins("e1"),
            (std::vector<std::string>{"/logs/a.jsonl|src", "/logs/b.jsonl|src"}));
}

TEST_F(StoreTest, AFinalRecordReplacesASnapshotAndIsNeverReplacedByOne) {
  insert(event("e1", "response-snapshot", "2026-03-01T10:00:05.000Z", 10));
  // The final record wins although its time is four seconds earlier: the kind is compared before
  // the time.
  insert(event("e1", "response-final", "2026-03-01T10:00:01.000Z", 30));
  EXPECT_EQ(stored("e1").first.kind, "response-final");
  EXPECT_EQ(stored("e1").first.usage.input, 30u);

  const std::string final_text = stored_text("e1");
  insert(event("e1", "response-snapshot", "2026-03-01T10:00:09.000Z", 99), "/logs/b.jsonl");
  // The text is compared as a whole, so not even a single count of the later snapshot may get in.
  // Its file is linked all the same, which makes two origins.
  EXPECT_EQ(stored_text("e1"), final_text);
  EXPECT_EQ(origins("e1").size(), 2u);

  // Between equals the earlier one loses.
  insert(event("e2", "response-final", "2026-03-01T10:00:05.000Z", 10));
  // Both are final, so the time decides: the reading of second 4 loses to the stored one of second
  // 5, and the input stays 10.
  insert(event("e2", "response-final", "2026-03-01T10:00:04.000Z", 20));
  EXPECT_EQ(stored("e2").first.usage.input, 10u);
}

TEST_F(StoreTest, SnapshotsOfOneResponseMergeTheirCategories) {
  Event first = event("e1", "response-snapshot", "2026-03-01T10:00:00.000Z", 10);
  first.usage.output = 50;
  first.usage.cache_write = 7;
  first.usage.unknown_fields = {"reasoning"};
  insert(first);

  Event second = event("e1", "response-snapshot", "2026-03-01T10:00:00.000Z", 4);
  second.usage.output = 60;
  second.usage.cache_write = 0;
  second.usage.reasoning = 3;
  // The names listed here mark counts that this reading does not know, so its output of 60 and
  // cache_write of 0 must not be used. The repeated name checks that a duplicate does no harm.
  second.usage.unknown_fields = {"cache_write", "output", "cache_write"};
  insert(second);

  const Usage& usage = stored("e1").first.usage;
  EXPECT_EQ(usage.input, 10u);        // the larger of the two
  EXPECT_EQ(usage.output, 50u);       // unknown to the second: taken from the first
  EXPECT_EQ(usage.cache_write, 7u);   // unknown to the second: taken from the first
  EXPECT_EQ(usage.reasoning, 3u);     // unknown to the first: the second's stands
  EXPECT_TRUE(usage.unknown_fields.empty());
  // The total is worked out again from the merged counts: 10 + 50 + 7 = 67. The 3 reasoning tokens
  // are not added to it.
  EXPECT_EQ(usage.total, 10u + 50u + 7u);
}

TEST_F(StoreTest, AFinalRecordTakesOnlyTheCategoriesItLacks) {
  Event snapshot = event("e1", "response-snapshot", "2026-03-01T10:00:00.000Z", 100);
  snapshot.usage.cache_write = 40;
  snapshot.usage.output = 9;
  insert(snapshot);
  Event final_record = event("e1", "response-final", "2026-03-01T10:00:02.000Z", 20);
  final_record.usage.output = 5;
  // Of the final record's counts only cache_write is unknown, so it is the only one to come from
  // the snapshot.
  final_record.usage.unknown_fields = {"cache_write"};
  insert(final_record);

  const Usage& usage = stored("e1").first.usage;
  EXPECT_EQ(usage.cache_write, 40u);
  // Unlike between two snapshots, the larger count does not win here: the final record's 20 stands
  // against the snapshot's 100.
  EXPECT_EQ(usage.input, 20u);
  EXPECT_EQ(usage.output, 5u);
  // 20 input, 5 output and the 40 cache_write tokens taken over from the snapshot.
  EXPECT_EQ(usage.total, 65u);
}

TEST_F(StoreTest, EventsStayWithTheParentSession) {
  // Parent first, then the subagent's copy: the row stays under the parent.
  insert(event("e1", "response-final", "2026-03-01T10:00:00.000Z", 10, "m-a", "p1"));
  // The agent's copy is five seconds later and would win by time, but it must not take the event
  // away from its parent session.
  insert(event("e1", "response-final", "2026-03-01T10:00:05.000Z", 10, "m-a", "p1/agent:x"));
  EXPECT_EQ(stored("e1").first.session_id, "p1");

  // Subagent first: the parent's later copy moves it, even when the stored one wins.
  insert(event("e2", "response-final", "2026-03-01T10:00:05.000Z", kMillion, "m-a",
               "p1/agent:x"));
  // The snapshot loses on kind and time, yet it comes from the parent. The stored event keeps its
  // counts and cost, and only its session changes.
  insert(event("e2", "response-snapshot", "2026-03-01T10:00:00.000Z", 1, "m-a", "p1"));
  auto [moved, nano] = stored("e2");
  EXPECT_EQ(moved.session_id, "p1");
  EXPECT_EQ(moved.kind, "response-final");
  EXPECT_EQ(moved.usage.input, kMillion);
  EXPECT_EQ(nano, 1'000'000'000);

  // A session whose stored record names a parent is a child too.
  SessionMeta child;
  child.id = "c1";
  child.parent_id = "p1";
  // The id "c1" does not show that it is a child, so the session record naming the parent must be
  // stored before the two events arrive.
  ASSERT_TRUE(ingest::merge_session(engine(), child).ok());
  insert(event("e3", "response-final", "2026-03-01T10:00:00.000Z", 10, "m-a", "p1"));
  insert(event("e3", "response-final", "2026-03-01T10:00:09.000Z", 10, "m-a", "c1"));
  EXPECT_EQ(stored("e3").first.session_id, "p1");
}

TEST_F(StoreTest, AChangedModelIsCorrectedAndPricedAtItsOwnRate) {
  insert(event("e1", "response-snapshot", "2026-03-01T10:00:00.000Z", kMillion, "m-a"));
  // The final record names another model, so the price follows the new one: a million tokens at
  // two dollars give 2'000'000'000, under version "vb". The correction leaves a warning in the
  // event.
  insert(event("e1", "response-final", "2026-03-01T10:00:01.000Z", kMillion, "m-b"));
  auto [corrected, nano] = stored("e1");
  EXPECT_EQ(corrected.model, "m-b");
  EXPECT_EQ(corrected.pricing_version, "vb");
  EXPECT_EQ(nano, 2'000'000'000);
  EXPECT_EQ(corrected.warnings, std::vector<std::string>{
                                    "Model metadata was corrected; estimate now uses the "
                                    "identified model's rate"});
}

TEST_F(StoreTest, SessionReadingsMergeIntoTheStoredRecord) {
  SessionMeta first;
  first.id = "s1";
  first.provider = "claude";
  first.parent_id = "p0";
  first.project_path = "/home/dev/shop";
  first.first_at = "2026-03-01T10:00:00.000Z";
  first.last_at = "2026-03-01T12:00:00.000Z";
  first.completed = true;
  first.context_used = 5;
  first.warnings = {"old"};
  ASSERT_TRUE(ingest::merge_session(engine(), first).ok());
  EXPECT_EQ(stored_session("s1"), first);  // into an empty table: unchanged

  // This reading sets only a few fields and ends before the stored one does, which shows what an
  // incomplete later reading may change.
  SessionMeta later;
  later.id = "s1";
  later.provider = "claude";
  later.last_at = "2026-03-01T11:00:00.000Z";
  later.warnings = {"new"};
  ASSERT_TRUE(ingest::merge_session(engine(), later).ok());
  SessionMeta merged = stored_session("s1");
  EXPECT_EQ(merged.first_at, first.first_at);
  // The stored end of 12:00 stays, being later than the 11:00 of the new reading.
  EXPECT_EQ(merged.last_at, first.last_at);
  EXPECT_TRUE(merged.completed);
  // A parent or project path that the new reading lacks is kept from the stored record.
  EXPECT_EQ(merged.parent_id, "p0");
  EXPECT_EQ(merged.project_path, "/home/dev/shop");
  // Warnings and context_used follow the newest reading and are not merged: the old warning gives
  // way to the new one, and the 5 goes because the new reading has no value.
  EXPECT_EQ(merged.warnings, std::vector<std::string>{"new"});
  EXPECT_EQ(merged.context_used, std::nullopt);

  SessionMeta earlier = later;
  earlier.first_at = "2026-03-01T09:00:00.000Z";
  earlier.last_at = "2026-03-01T13:00:00.000Z";
  earlier.completed = false;
  // This reading begins earlier and ends later than the stored record, so both times widen the
  // span. As its end is the latest so far, its completed value of false replaces the stored true.
  ASSERT_TRUE(ingest::merge_session(engine(), earlier).ok());
  merged = stored_session("s1");
  EXPECT_EQ(merged.first_at, "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(merged.last_at, "2026-03-01T13:00:00.000Z");
  EXPECT_FALSE(merged.completed);
}

TEST_F(StoreTest, AStoredRowThatDoesNotReadIsReplacedAndReported) {
  // Both rows are written directly: an event document that is valid JSON but not an event, and a
  // session that is not JSON at all.
  ASSERT_TRUE(engine()
                  .db()
                  .exec("INSERT INTO events(id,session_id,timestamp,model,scope,data) VALUES"
                        "('e1','s1','2026','m','session-own','{\"id\":1}');"
                        "INSERT INTO sessions(id,data) VALUES('s1','not json')")
                  .ok());
  ingest::Store store(engine(), ingest::Store::Writes::deferred);
  Event reading = event("e1", "response-snapshot", "2026-03-01T10:00:00.000Z", kMillion);
  ASSERT_TRUE(store.insert_event(reading, "src", "/logs/a.jsonl").ok());
  SessionMeta session;
  session.id = "s1";
  session.first_at = "2026-03-01T10:00:00.000Z";
  ASSERT_TRUE(store.merge_session(session).ok());
  ASSERT_TRUE(store.flush().ok());
  // One for the event and one for the session. Taking the list also empties it, so the next call
  // finds nothing and a row is reported once.
  EXPECT_EQ(store.take_unreadable().size(), 2u);
  EXPECT_TRUE(store.take_unreadable().empty());
  EXPECT_EQ(stored("e1").first.usage.input, kMillion);
  EXPECT_EQ(stored_session("s1"), session);
}

// A batch store that defers sessions leaves the same rows as one write per call.
TEST_F(StoreTest, DeferredSessionsLeaveTheSameRows) {
  // A second index in its own folder takes the same readings with one write per call and serves as
  // the reference.
  TempFolder other_folder;
  Result<Engine> other = Engine::isolated(other_folder.file("index.sqlite"));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(pricing::store_price(*other, price("m-a", 1.0, "va")).ok());

  SessionMeta child;
  child.id = "c1";
  child.first_at = "2026-03-01T10:00:00.000Z";
  child.parent_id = "p1";
  SessionMeta later = child;
  // The second reading has no parent. The first one's must survive although neither has been
  // written, so the merge has to work on the sessions held back.
  later.parent_id.reset();
  later.last_at = "2026-03-01T11:00:00.000Z";

  ingest::Store batch(engine(), ingest::Store::Writes::deferred);
  ASSERT_TRUE(batch.merge_session(child).ok());
  ASSERT_TRUE(batch.merge_session(later).ok());
  EXPECT_FALSE(engine().get(Table::sessions, "c1")->has_value());  // not written yet
  Event parent_copy = event("e1", "response-final", "2026-03-01T10:00:00.000Z", 5, "m-a", "p1");
  Event child_copy = event("e1", "response-final", "2026-03-01T10:00:09.000Z", 5, "m-a", "c1");
  ASSERT_TRUE(batch.insert_event(parent_copy, "src", "/a").ok());
  // The child's copy is later and would win by time. That c1 belongs to p1 is known only from the
  // session not yet written, so the store must look there as well as in the table.
  ASSERT_TRUE(batch.insert_event(child_copy, "src", "/b").ok());
  ASSERT_TRUE(batch.flush().ok());

  ASSERT_TRUE(ingest::merge_session(*other, child).ok());
  ASSERT_TRUE(ingest::merge_session(*other, later).ok());
  ASSERT_TRUE(ingest::insert_event(
                  *other, event("e1", "response-final", "2026-03-01T10:00:00.000Z", 5, "m-a", "p1"),
                  "src", "/a")
                  .ok());
  ASSERT_TRUE(ingest::insert_event(
                  *other, event("e1", "response-final", "2026-03-01T10:00:09.000Z", 5, "m-a", "c1"),
                  "src", "/b")
                  .ok());

  // Each table is folded into one text, so a missing, additional or different row shows up as a
  // difference.
  for (const char* query : {"SELECT group_concat(id||data, ';') FROM sessions",
                            "SELECT group_concat(id||session_id||data||nano, ';') FROM events",
                            "SELECT group_concat(event_id||path, ';') FROM origins"}) {
    Result<sql::Statement> mine = engine().db().prepare(query);
    Result<sql::Statement> theirs = other->db().prepare(query);
    ASSERT_TRUE(mine->step().value() && theirs->step().value());
    EXPECT_EQ(mine->text(0), theirs->text(0)) << query;
  }
  // Equal tables could still be equally wrong, so this checks separately that the event stayed
  // with the parent.
  EXPECT_EQ(stored("e1").first.session_id, "p1");
}

}  // namespace
}  // namespace vantle
