// Views kept between calls take small changes of the index in without reading it all again; after
// every kind of change they must read as a freshly opened engine reads the same index.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/views/view_fixtures.hpp"

namespace vantle {
namespace {

using testing_support::comparable;
using testing_support::held_parts;
using testing_support::Index;
using testing_support::make_event;
using testing_support::make_session;
using testing_support::seconds_ago;

// Filters whose views read different parts of the shared state: every event, the events and
// labels of one profile, one session's search, one model.
std::vector<Filter> compared_filters() {
  // The profile names are the labels fill gives to sources b and a. A change may relabel or
  // disable one of them; the kept and the fresh engine must then still agree, be it on a result or
  // on an error.
  Filter work;
  work.profile = "Work";
  Filter claude;
  claude.profile = "Claude Code";
  Filter search;
  search.search = "s2";
  Filter model;
  model.model = "gpt-5";
  return {Filter{}, work, claude, search, model};
}

std::string numbered(const char* prefix, int number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

// Two labelled sources and a disabled one; s3 is a subagent of s1.
void fill(Index& index) {
  index.setting("timezone", "UTC");
  index.source("a", "Claude Code", "/logs/a");
  index.source("b", "Work", "/logs/b");
  index.source("c", "Off", "/logs/c", false);
  SessionMeta child = make_session("s3");
  child.parent_id = "s1";
  for (const SessionMeta& session : {make_session("s1"), make_session("s2"), child})
    index.session(session);
  const char* sessions[] = {"s1", "s2", "s3"};
  const char* sources[] = {"a", "b", "c", "a"};
  // Event i gets id e(100+i), session i % 3, source i % 4 and time 1000 - 10i seconds ago. So e107
  // belongs to s2 and source a, 930 seconds ago, with 17 tokens. Source a fills two of the four
  // slots, and the events at i % 4 = 2 belong to the disabled source c. The newest event, e129, is
  // 710 seconds old.
  for (int i = 0; i < 30; ++i) {
    const Event event = make_event(numbered("e", 100 + i), sessions[i % 3],
                                   seconds_ago(1000 - 10 * i), 10 + i, "session-own",
                                   i % 5 == 0 ? "gpt-5" : "claude-sonnet-4-6");
    index.event(event, sources[i % 4], i * 1000);
  }
  index.file("/logs/a/s1.jsonl", "a", "s1");
}

// The stored time of event e1NN (see `fill`).
std::string time_of(int serial) { return seconds_ago(1000 - 10 * (serial - 100)); }

// The path ends in more.jsonl, which differs from the session paths that Index::event writes, so
// this plain INSERT adds a second origin beside the first.
void add_origin(Index& index, const std::string& event_id, const std::string& source_id) {
  index.run("INSERT INTO origins(event_id,path,source_id) VALUES(?1,?2,?3)",
            {event_id, "/logs/" + source_id + "/more.jsonl", source_id});
}

// Begins on the connection that the Index helpers use, so their writes join the transaction.
// Called while another one is open, it gives a nested transaction.
sql::Transaction begin(Index& index) {
  Result<sql::Transaction> transaction = sql::Transaction::begin(index.engine().db());
  EXPECT_TRUE(transaction.ok());
  if (!transaction) std::abort();
  return std::move(transaction).value();
}

// apply returns void, which lets the lambdas use ASSERT.
struct Change {
  const char* name;
  std::function<void(Index&)> apply;
};

// Each change is applied to its own newly filled index, so they are independent of each other and
// can reuse ids such as n1.
std::vector<Change> changes() {
  return {
      {"new event", [](Index& index) { index.event(make_event("n1", "s1", time_of(105), 5)); }},
      {"new event of a disabled source",
       [](Index& index) { index.event(make_event("n1", "s2", seconds_ago(30), 5), "c"); }},
      {"new events in one transaction, one at the time of another",
       [](Index& index) {
         sql::Transaction transaction = begin(index);
         // Older than the 1000 seconds of e100, so it belongs in front of the events already kept.
         index.event(make_event("n3", "s3", seconds_ago(2000), 7), "b");
         // e115 was stored with gpt-5 (15 % 5 = 0); the update gives it the default model, so it
         // also has to leave the model filter's view.
         index.event(make_event("e115", "s1", time_of(115), 8), "a");  // same id: an update
         index.event(make_event("e1150", "s2", time_of(115), 9), "b");  // ties e115 by time
         // At equal times the id decides, compared as text: e1149 comes before e115, and e115
         // before e1150.
         index.event(make_event("e1149", "s2", time_of(115), 9, "session-own", "gpt-5"), "a");
         ASSERT_TRUE(transaction.commit().ok());
       }},
      {"origin stored before its event",
       [](Index& index) {
         // When the origin arrives there is no event for it yet. The event then comes in through
         // the disabled source c, so only this earlier origin makes it count.
         add_origin(index, "n1", "b");
         index.event(make_event("n1", "s2", seconds_ago(40), 6), "c");
       }},
      {"second source for a kept event", [](Index& index) { add_origin(index, "e101", "b"); }},
      {"enabled source for an event of a disabled one",
       [](Index& index) {
         // Both events belong only to the disabled source c (2 % 4 and 6 % 4 are 2). The new
         // origins bring them into the views although their event rows do not change.
         add_origin(index, "e102", "b");
         add_origin(index, "e106", "a");
       }},
      {"origin of an event that is not stored", [](Index& index) { add_origin(index, "x", "a"); }},
      {"snapshot replaced by its final record",
       [](Index& index) {
         // The same id goes from 14 input tokens to 999, with another kind and nano, so the old
         // figures must be replaced and not added to.
         Event final_record = make_event("e104", "s2", time_of(104), 999);
         final_record.kind = "response-final";
         final_record.usage.output = 900;
         index.event(final_record, "b", 123456);
         // e108 goes from 920 seconds ago to 1, past e129 at 710.
         index.event(make_event("e108", "s3", seconds_ago(1), 3), "a");  // moves to the end
       }},
      {"unreadable time",
       [](Index& index) {
         // Stored times start with a digit, so as text both of these sort after them.
         index.event(make_event("n1", "s1", "not a time", 4));
         index.event(make_event("e103", "s1", "later", 5));
       }},
      {"event moved to another session",
       [](Index& index) { index.event(make_event("e109", "s2", time_of(109), 19), "b"); }},
      {"event stored and deleted again",
       [](Index& index) {
         // Each statement commits on its own, and the row has come and gone before the next view
         // is read.
         index.event(make_event("n1", "s1", seconds_ago(20), 5), "b");
         index.run("DELETE FROM events WHERE id='n1'");
         index.run("DELETE FROM origins WHERE event_id='n1'");
       }},
      {"event deleted", [](Index& index) { index.run("DELETE FROM events WHERE id='e111'"); }},
      {"origin deleted",
       [](Index& index) { index.run("DELETE FROM origins WHERE event_id='e113'"); }},
      {"replaced on conflict",
       [](Index& index) {
         // REPLACE removes the old row without a DELETE statement of its own and inserts a new
         // one. Here nano goes from 12000 to 12001, so a view still holding the old row would show
         // it.
         index.run(
             "INSERT OR REPLACE INTO events(id,session_id,timestamp,model,scope,data,nano) "
             "SELECT id,session_id,timestamp,model,scope,data,nano+1 FROM events "
             "WHERE id='e112'");
       }},
      {"origin replaced on conflict",
       [](Index& index) {
         // The origin is replaced by an equal one, so the views must read just as before.
         index.run("INSERT OR REPLACE INTO origins(event_id,path,source_id) "
                   "SELECT event_id,path,source_id FROM origins WHERE event_id='e114'");
       }},
      {"replaced on conflict, then the new row deleted",
       [](Index& index) {
         // The DELETE meets only the replacement row. The original went away through REPLACE, and
         // the kept views must drop it too.
         sql::Transaction transaction = begin(index);
         index.run(
             "INSERT OR REPLACE INTO events(id,session_id,timestamp,model,scope,data,nano) "
             "SELECT id,session_id,timestamp,model,scope,data,nano FROM events WHERE id='e117'");
         index.run("DELETE FROM events WHERE id='e117'");
         index.run("INSERT OR REPLACE INTO origins(event_id,path,source_id) "
                   "SELECT event_id,path,source_id FROM origins WHERE event_id='e118'");
         index.run("DELETE FROM origins WHERE event_id='e118'");
         ASSERT_TRUE(transaction.commit().ok());
       }},
      {"rolled back",
       [](Index& index) {
         // Covers a new event, an updated one, an origin and a file. None of them may leave a
         // trace in the kept views.
         sql::Transaction transaction = begin(index);
         index.event(make_event("n1", "s1", seconds_ago(20), 5), "b");
         index.event(make_event("e114", "s3", seconds_ago(10), 50), "a");
         add_origin(index, "e110", "b");
         index.file("/logs/b/s2.jsonl", "b", "s2");
         ASSERT_TRUE(transaction.rollback().ok());
       }},
      {"read inside a transaction, then rolled back",
       [](Index& index) {
         sql::Transaction transaction = begin(index);
         index.event(make_event("n1", "s1", seconds_ago(20), 5), "b");
         index.event(make_event("e114", "s3", seconds_ago(10), 50), "a");
         index.session(make_session("s9"));
         // This read uses the writing connection, so it sees the uncommitted rows. What it keeps
         // from them must be undone after the rollback, or n1 and s9 would stay in later views.
         index.view(Filter{});
         ASSERT_TRUE(transaction.rollback().ok());
       }},
      {"savepoint rolled back inside a committed transaction",
       [](Index& index) {
         sql::Transaction outer = begin(index);
         index.event(make_event("n1", "s1", seconds_ago(20), 5), "b");
         {
           // Only the inner writes are undone: n1 stays, while n2 disappears and e116 returns to
           // its former values. The block ends the inner transaction before the outer one commits.
           sql::Transaction inner = begin(index);
           ASSERT_TRUE(inner.nested());
           index.event(make_event("n2", "s2", seconds_ago(15), 6), "a");
           index.event(make_event("e116", "s1", seconds_ago(5), 60), "a");
           ASSERT_TRUE(inner.rollback().ok());
         }
         ASSERT_TRUE(outer.commit().ok());
       }},
      {"session records changed",
       [](Index& index) {
         // Changes the project, the last time and the parent of s2 while its events stay as they
         // are.
         SessionMeta moved = make_session("s2", "/work/other", seconds_ago(30));
         moved.parent_id = "s1";
         index.session(moved);
         index.session(make_session("s3"));  // no longer a subagent
       }},
      {"new subagent session with events",
       [](Index& index) {
         // The session exists before its event, and s2 becomes a parent for the first time.
         SessionMeta child = make_session("s0");
         child.parent_id = "s2";
         index.session(child);
         index.event(make_event("n1", "s0", seconds_ago(25), 5), "b");
       }},
      {"session record deleted",
       [](Index& index) { index.run("DELETE FROM sessions WHERE id='s3'"); }},
      {"source records rewritten with their state and labels",
       [](Index& index) {
         // Written with put because source() has no status field. The label and the enabled flag
         // match those from fill, so only the status is new.
         index.put(Table::sources, "a",
                   Json{{"id", "a"},
                        {"label", "Claude Code"},
                        {"path", "/logs/a"},
                        {"enabled", true},
                        {"provider", "claude"},
                        {"status", "indexing"}});
         index.event(make_event("n1", "s1", seconds_ago(20), 5));
       }},
      {"source relabelled", [](Index& index) { index.source("b", "Home", "/logs/b"); }},
      {"source enabled", [](Index& index) { index.source("c", "Off", "/logs/c"); }},
      {"source disabled", [](Index& index) { index.source("a", "Claude Code", "/logs/a", false); }},
      {"annotations and projects",
       [](Index& index) {
         index.put(Table::annotations, "s2", Json{{"alias", "Second"}, {"pinned", true}});
         index.put(Table::projects, "/work/api", Json{{"path", "/work/api"}, {"name", "API"}});
         index.event(make_event("n1", "s2", seconds_ago(20), 5), "b");
       }},
      {"unreadable annotation",
       [](Index& index) { index.run("INSERT INTO annotations(id,data) VALUES('s1','{bad')"); }},
      {"files",
       [](Index& index) {
         // s5 has a record and a file but no events.
         index.session(make_session("s5", "/work/api", seconds_ago(10)));
         index.file("/logs/b/s5.jsonl", "b", "s5");
         // Only the offset moves; the state still names s1.
         index.run("UPDATE files SET offset=10 WHERE path='/logs/a/s1.jsonl'");
       }},
      {"file names another session",
       [](Index& index) {
         // The path still reads s1.jsonl, but the state now names s2, so the session has to come
         // from the state.
         index.run("UPDATE files SET state='{\"session\":{\"id\":\"s2\"}}' "
                   "WHERE path='/logs/a/s1.jsonl'");
       }},
      {"many events",
       [](Index& index) {
         // The times run from 1500 to 107 seconds ago (1500 - 7 * 199), so the new events fall
         // before, between and after the ones from fill.
         sql::Transaction transaction = begin(index);
         for (int i = 0; i < 200; ++i) {
           index.event(make_event(numbered("m", i), i % 2 ? "s1" : "s2",
                                  seconds_ago(1500 - 7 * i), 1 + i),
                       i % 3 ? "a" : "b");
         }
         ASSERT_TRUE(transaction.commit().ok());
       }},
  };
}

// What a view reads, or the error it fails with.
Json view_or_error(Engine& engine, const Filter& filter) {
  // An error becomes a value as well, so a kept and a fresh engine that both fail must give the
  // same message.
  Result<View> view = views::view(engine, filter);
  if (!view) return Json{{"error", view.error().full_text()}};
  return comparable(engine, *view);
}

// Compares the kept views with those of an engine opened on a copy of the index (opening an
// engine writes to its index, which the kept views would then have to read in full).
void expect_views_as_fresh(Index& index, const std::string& step) {
  // VACUUM INTO refuses a target that already has content, so the counter gives each copy in the
  // test program a new name.
  static int copies = 0;
  const std::string copy = index.path() + numbered(".copy", ++copies);
  // VACUUM cannot run inside a transaction, so a change has to commit or roll back before this
  // point. It may also renumber rowids, which is why the comparison goes by position and content.
  index.run("VACUUM INTO ?1", {copy});
  std::vector<Json> kept;
  for (const Filter& filter : compared_filters())
    kept.push_back(view_or_error(index.engine(), filter));
  Engine fresh = Index::open(copy);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], view_or_error(fresh, compared_filters()[i]))
        << step << ", filter " << to_value(compared_filters()[i]).dump();
  }
}

// Two rounds per change: the second starts from state that was itself refreshed, which catches a
// refresh that gives the right result but leaves bad bookkeeping behind.
TEST(ViewRefreshTest, KeptViewsMatchAFreshEngineAfterEachChange) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    Index index;
    fill(index);
    // Without these reads nothing would be kept yet, and the later ones would be first full reads
    // instead of refreshes.
    for (const Filter& filter : compared_filters()) index.view(filter);  // warm, every profile
    // Views taken before a change still read their own events afterwards.
    std::optional<View> held = index.view(Filter{});
    const Json held_before = held_parts(*held);

    change.apply(index);
    expect_views_as_fresh(index, change.name);
    EXPECT_EQ(held_parts(*held), held_before);
    held.reset();  // the next view is then the only one holding the events

    // Calls views::view directly because Index::view would end the program if the change left an
    // index that fails to read. In that case there is no held view to check at the end.
    Result<View> held_after = views::view(index.engine(), Filter{});
    const Json held_after_before = held_after ? held_parts(*held_after) : Json();
    // A further small change builds on what the first one left.
    index.event(make_event("later", "s2", seconds_ago(50), 9), "b");
    // e100 came from source a, so it now also counts for source b.
    add_origin(index, "e100", "b");
    // e107 goes from 17 tokens to 70. Its origin in source a remains, so naming the disabled
    // source c does not hide it.
    index.event(make_event("e107", "s2", time_of(107), 70), "c");
    expect_views_as_fresh(index, std::string(change.name) + ", then another");
    if (held_after) {
      EXPECT_EQ(held_parts(*held_after), held_after_before);
    }
  }
}

}  // namespace
}  // namespace vantle
