// Full reads of the kept tables decode their rows in batches on worker threads; what they decode
// and which failure they report must not depend on where the batches split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/views/view_cache.hpp"
#include "core/views/view_read.hpp"
#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::comparable;
using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;

// A row as the decoder saw it: rowid, text, integer, optional text.
using Decoded = std::tuple<std::int64_t, std::string, std::int64_t, std::optional<std::string>>;

template <class Row>
Decoded decode_row(const Row& row) {
  std::optional<std::string> note;
  if (!row.is_null(3)) note = std::string(row.text(3));
  return {row.int64(0), std::string(row.text(1)), row.int64(2), note};
}

TEST(ViewReadTest, BatchesDecodeEveryRowInQueryOrder) {
  constexpr std::size_t kBatch = views::kDecodeBatchRows;
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kBatch - 1, kBatch, kBatch + 1,
                                  5 * kBatch * views::decoding_threads() + 7}) {
    SCOPED_TRACE(count);
    Result<sql::Database> db = sql::Database::open(":memory:");
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    ASSERT_TRUE(db->exec("CREATE TABLE t(text TEXT, number INTEGER, note TEXT)").ok());
    // Texts of every length up to a few hundred bytes, NULLs and numbers of both signs; the
    // rowids run backwards so that query order is not rowid order.
    for (std::size_t i = 0; i < count; ++i) {
      Result<sql::Statement> insert =
          db->prepare("INSERT INTO t(rowid,text,number,note) VALUES(?1,?2,?3,?4)");
      ASSERT_TRUE(insert.ok());
      insert->bind(1, static_cast<std::int64_t>(count - i));
      insert->bind(2, std::string(i % 300, static_cast<char>('a' + i % 26)));
      insert->bind(3, static_cast<std::int64_t>(i) * (i % 2 ? -7 : 7));
      if (i % 3 == 0) {
        insert->bind_null(4);
      } else {
        insert->bind(4, "note " + std::to_string(i));
      }
      ASSERT_TRUE(insert->run().ok());
    }
    const char* query = "SELECT rowid,text,number,note FROM t ORDER BY text,rowid";

    std::vector<Decoded> one_by_one;
    Result<sql::Statement> plain = db->prepare(query);
    ASSERT_TRUE(plain.ok());
    while (*plain->step()) one_by_one.push_back(decode_row(*plain));

    std::vector<Decoded> batched;
    Result<sql::Statement> statement = db->prepare(query);
    ASSERT_TRUE(statement.ok());
    Status read = views::decode_all_rows<Decoded>(
        *statement, 4, views::number_column(0) | views::number_column(2),
        [](const views::RowBatch& batch, std::vector<Decoded>& rows) {
          for (std::size_t i = 0; i < batch.size(); ++i) rows.push_back(decode_row(batch.row(i)));
        },
        [&](Decoded&& row) { batched.push_back(std::move(row)); });
    ASSERT_TRUE(read.ok()) << read.error().full_text();
    EXPECT_EQ(batched, one_by_one);
  }
}

// Enough events for several batches per decoding thread, and for a full read in two halves.
int many_events() {
  const std::size_t batches = 3 * views::kDecodeBatchRows * views::decoding_threads();
  return static_cast<int>(std::max(batches, views::kSplitReadRows) + 11);
}

// A UTC index with one labelled source and one session "s".
void one_session(Index& index) {
  index.setting("timezone", "UTC");
  index.source("a", "Claude Code", "/logs/a");
  index.session(make_session("s"));
}

std::string event_id(int number) { return "e" + std::to_string(100000 + number); }

// A distinct time on one day for each number.
std::string event_time(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-03-01T%02d:%02d:%02d.000Z", number / 3600,
                number / 60 % 60, number % 60);
  return text;
}

// Events read row by row as they come (each insert is taken in on its own) and in one full
// read of a fresh engine are the same events.
TEST(ViewReadTest, FullReadMatchesRowByRowRefresh) {
  Index index;
  index.setting("timezone", "UTC");
  index.source("a", "Claude Code", "/logs/a");
  for (const char* id : {"s1", "s2"}) index.session(make_session(id));
  index.view();
  const int count = many_events();
  for (int i = 0; i < count; ++i) {
    Event event = make_event(event_id(i), i % 2 ? "s1" : "s2", event_time(i), 10 + i);
    if (i % 7 == 0) event.request_id = "request-" + std::to_string(i);
    if (i % 11 == 0) event.warnings = {"partial usage"};
    index.event(event, "a", i * 3);
    if (i % 1000 == 999) index.view();  // point refreshes of up to a thousand rows
  }
  const Json kept = comparable(index.engine(), index.view());
  EXPECT_EQ(kept["all_events"].size(), static_cast<std::size_t>(count));

  Engine fresh = Index::open(index.path());
  Result<View> view = views::view(fresh, {});
  ASSERT_TRUE(view.ok()) << view.error().full_text();
  EXPECT_EQ(comparable(fresh, *view), kept);
}

// Rows that do not decode, in different batches: every view reports the same one, the first in
// (timestamp, id) order, whichever batch it was read in.
TEST(ViewReadTest, FirstUndecodableRowIsTheSameWhereverBatchesSplit) {
  Index index;
  one_session(index);
  const int count = many_events();
  const int late = count / 3;        // read early, stored late in time
  const int early = 2 * count / 3;   // read late, the earliest in time
  const int same_time = early + 1;   // the same time as `early`, a greater id
  for (int i = 0; i < count; ++i) {
    if (i == late || i == early || i == same_time) {
      const std::string time = i == late ? "2026-12-31T00:00:00.000Z" : "2026-01-01T00:00:00.000Z";
      index.run("INSERT INTO events(id,session_id,timestamp,model,scope,data) "
                "VALUES(?1,'s',?2,'m','session-own','{\"id\":1}')",
                {"broken-" + std::to_string(i), time});
      index.run("INSERT INTO origins(event_id,path,source_id) VALUES(?1,'/p','a')",
                {"broken-" + std::to_string(i)});
      continue;
    }
    index.event(make_event(event_id(i), "s", event_time(i), 1), "a");
  }
  const std::string expected = "event broken-" + std::to_string(early);
  for (int engine = 0; engine < 2; ++engine) {
    Engine opened = Index::open(index.path());
    for (int call = 0; call < 2; ++call) {
      Result<View> view = views::view(opened, {});
      ASSERT_FALSE(view.ok());
      EXPECT_EQ(view.error().kind(), ErrorKind::json);
      EXPECT_NE(view.error().full_text().find(expected), std::string::npos)
          << view.error().full_text();
    }
  }
}

// The full read sorts on the first bytes of each timestamp and reads the whole texts only on a
// tie; the order must still be that of the texts, then the ids.
TEST(ViewReadTest, FullReadOrdersByTheWholeTimestampThenId) {
  Index index;
  one_session(index);
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"t01", "2026-03-01T10:00:00.000000002Z"},  // differ past the first 24 bytes
      {"t02", "2026-03-01T10:00:00.000000001Z"},
      {"t03", "2026-03-01T10:00:00.000Z"},
      {"t04", "2026-03-01T10:00:00.000"},  // a prefix of the one above
      {"t05", "2026-03-01T10:00:00.000Z"},  // a tie: the id decides
      {"t00", "2026-03-01T10:00:00.000Z"},
      {"t06", "2026-03-01T10:00:00"},
      {"t07", "2026-03-01T10:00:00\xc3\xa9"},  // bytes past 0x7f sort after ASCII
      {"t08", "2026-03-01T10:00:00Z"},
      {"t09", ""},
      {"t10", "2026-03-01T09:59:59.999Z"},
      {"t11", "2026-03-01T10:00:01Z"},  // after t07, whose high byte must not spill over
  };
  for (const auto& [id, time] : stored) index.event(make_event(id, "s", time, 1), "a");
  std::vector<std::pair<std::string, std::string>> expected = stored;
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::vector<std::string> expected_ids;
  for (const auto& [id, time] : expected) expected_ids.push_back(id);

  Engine fresh = Index::open(index.path());
  Result<View> view = views::view(fresh, {});
  ASSERT_TRUE(view.ok()) << view.error().full_text();
  EXPECT_EQ(testing_support::event_ids(testing_support::all_events(fresh, *view)), expected_ids);
}

// Whole events come back in the order asked for, however many batches they span; a row that
// is gone or does not decode fails the read, naming the row.
TEST(ViewReadTest, StoredEventsInTheOrderAsked) {
  Index index;
  one_session(index);
  const int count = many_events();
  for (int i = 0; i < count; ++i) index.event(make_event(event_id(i), "s", event_time(i), i), "a");
  const View view = index.view();
  std::vector<std::int64_t> asked(view.facts->rowids.rbegin(), view.facts->rowids.rend());
  std::swap(asked[1], asked[asked.size() / 2]);
  Result<std::vector<Event>> events = views::stored_events(index.engine(), asked);
  ASSERT_TRUE(events.ok()) << events.error().full_text();
  ASSERT_EQ(events->size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const auto position = static_cast<std::size_t>(
        std::find(view.facts->rowids.begin(), view.facts->rowids.end(), asked[i]) -
        view.facts->rowids.begin());
    EXPECT_EQ((*events)[i].id, event_id(static_cast<int>(position)));
    EXPECT_EQ((*events)[i].usage.input, static_cast<std::uint64_t>(position));
  }

  std::vector<std::int64_t> with_gone = asked;
  with_gone.push_back(1'000'000'000);
  Result<std::vector<Event>> gone = views::stored_events(index.engine(), with_gone);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().full_text().find("1000000000"), std::string::npos);

  index.run("UPDATE events SET data='{}' WHERE id=?1", {event_id(count - 3)});
  Result<std::vector<Event>> broken = views::stored_events(index.engine(), asked);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().full_text().find("event " + event_id(count - 3)), std::string::npos)
      << broken.error().full_text();
}

}  // namespace
}  // namespace vantle
