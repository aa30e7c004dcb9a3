// The work done on two threads (reading a body in two, its indented form
// and its table in pieces) when an allocation fails on either thread, or
// the first thread's sink throws. This binary's own operator new fails the
// allocation chosen: the n-th on the test's thread (the first thread), or
// the n-th on any other (the program's second thread).
//
// A second thread out of memory gives its work back: the result is what one
// thread gives. An exception on the first thread leaves the call (no
// std::terminate) and the second thread is stopped and joined: a join that
// waited forever would show as this test's time-out (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "output/output.h"
#include "output/table.h"

namespace {

enum class Side { kNone, kFirst, kSecond };
std::atomic<Side> fail_side{Side::kNone};
std::atomic<long> fail_left{0};  // allocations on that side before the one that fails
std::atomic<int> failed{0};      // allocations failed since Arm
thread_local bool first_thread = false;

bool FailHere() {
  const Side side = fail_side.load(std::memory_order_relaxed);
  if (side == Side::kNone || (side == Side::kFirst) != first_thread) return false;
  if (fail_left.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
  failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* Allocate(std::size_t size) {
  if (FailHere()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
// These operator deletes give back with free what the operator news above
// took with malloc; GCC, seeing one inlined into the other, warns of a
// mismatch that is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace qf {
namespace {

// Fails the n-th allocation (from 0) on `side` while it lives; the test's
// thread is the first thread.
struct Arm {
  Arm(Side side, long n) {
    first_thread = true;
    failed.store(0);
    fail_left.store(n);
    fail_side.store(side);
  }
  ~Arm() {
    fail_side.store(Side::kNone);
    first_thread = false;
  }
};

// Three thousand records of a few shapes, some strings with escapes (they
// are decoded into memory of the reader's own), one not an object.
std::string Records() {
  std::string body = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) body += i % 5 ? "," : ",\n ";
    if (i == 1234) {
      body += "[1,{\"id\":\"inner\"}]";
      continue;
    }
    const std::string n = std::to_string(i);
    body += "{\"id\":\"post_" + n + "\",\"caption\":\"";
    body += i % 3 == 0 ? "line\\nbreak \\u00e9 " + n : "plain " + n;
    body += "\",\"likes\":" + std::to_string(i * 37 % 1000);
    if (i % 4 == 0) body += ",\"platforms\":[\"x\",\"linkedin\"],\"metrics\":{\"b\":null}";
    body += "}";
  }
  return body + "]";
}

// Where the reader's second part starts: an element past the middle.
size_t Split(const std::string& body) {
  return body.find(",{", body.size() / 2) + 1;
}

std::string Compact(const json::Document& doc) {
  std::string out;
  json::EncodeNode(doc, 0, out);
  return out;
}

// The sinks can throw at a call (from 0), and wait a moment at their first
// call (the first thread's) for the second thread to fill both its slots
// and wait for one to come free: it is then sure to be at work.
void Pause(bool pause, long call) {
  if (pause && call == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Collect : json::ChunkSink {
  std::string text;
  long throw_at = -1, calls = 0;
  bool pause = false;
  void Take(std::string_view t) override {
    Pause(pause, calls);
    if (calls++ == throw_at) throw std::runtime_error("sink failed");
    text += t;
  }
};

struct Capture : output::Sink {
  std::string out, err;
  long throw_at = -1, calls = 0;
  bool pause = false;
  void Out(std::string_view t) override {
    Pause(pause, calls);
    if (calls++ == throw_at) throw std::runtime_error("sink failed");
    out += t;
  }
  void Err(std::string_view t) override { err += t; }
};

// The allocations to fail: every one of the first few, then a spread up to
// past the last one a call makes.
std::vector<long> Nths() {
  std::vector<long> n;
  for (long k = 0; k < 24; ++k) n.push_back(k);
  for (long k = 32; k < 4096; k = k * 3 / 2) n.push_back(k);
  return n;
}

// A second thread out of memory, at each of its allocations in turn: the
// reader, the indented form and the table are what one thread gives, and
// the failures did happen on the second thread.
TEST(TwoThreadsOutOfMemory, TheSecondThreadGivesItsWorkBack) {
  const std::string body = Records();
  auto one_doc = json::ParseDocument(body);
  ASSERT_TRUE(one_doc);
  const std::string compact = Compact(*one_doc);
  std::string indented;
  json::EncodeNodeIndented(*one_doc, 0, "", "  ", indented);
  Capture table;
  output::printArrayTable(*one_doc, 0, table, 0);

  int read_failures = 0, write_failures = 0, table_failures = 0;
  for (long n : Nths()) {
    {
      json::Document doc;
      bool taken = false;
      Status st = Ok();
      {
        Arm arm(Side::kSecond, n);
        st = json::ParseDocumentInTwo(body, doc, Split(body), json::Scan::kSse2, &taken);
        read_failures += failed.load();
        // A part given back is never taken.
        if (failed.load() != 0) {
          EXPECT_FALSE(taken) << n;
        }
      }
      ASSERT_TRUE(st) << n;
      EXPECT_EQ(Compact(doc), compact) << "read, allocation " << n;
    }
    {
      Collect two;
      two.pause = true;
      std::string rest;
      {
        Arm arm(Side::kSecond, n);
        ASSERT_TRUE(json::EncodeNodeIndentedInTwo(*one_doc, 0, "", "  ", rest, two, 64));
        write_failures += failed.load();
      }
      EXPECT_EQ(two.text + rest, indented) << "indented, allocation " << n;
    }
    {
      Capture two;
      two.pause = true;
      {
        Arm arm(Side::kSecond, n);
        output::printArrayTable(*one_doc, 0, two, 64);
        table_failures += failed.load();
      }
      EXPECT_EQ(two.out, table.out) << "table, allocation " << n;
    }
  }
  // Each second thread allocates, and some of its allocations failed.
  EXPECT_GT(read_failures, 5);
  EXPECT_GT(write_failures, 5);
  EXPECT_GT(table_failures, 5);
}

// The first thread out of memory, at each of its allocations in turn, or
// its sink throwing: the exception leaves the call and the second thread
// is stopped and joined; with no failure left the result is one thread's.
TEST(TwoThreadsOutOfMemory, TheFirstThreadLeavingStopsTheSecond) {
  const std::string body = Records();
  auto one_doc = json::ParseDocument(body);
  ASSERT_TRUE(one_doc);
  const std::string compact = Compact(*one_doc);
  std::string indented;
  json::EncodeNodeIndented(*one_doc, 0, "", "  ", indented);
  Capture table;
  output::printArrayTable(*one_doc, 0, table, 0);

  int thrown = 0;
  for (long n : Nths()) {
    SCOPED_TRACE(n);
    try {
      json::Document doc;
      Arm arm(Side::kFirst, n);
      // Without the memory for the second part, the first reads alone.
      if (json::ParseDocumentInTwo(body, doc, Split(body), json::Scan::kSse2, nullptr)) {
        EXPECT_EQ(Compact(doc), compact);
      }
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    try {
      Collect two;
      std::string rest;
      Arm arm(Side::kFirst, n);
      json::EncodeNodeIndentedInTwo(*one_doc, 0, "", "  ", rest, two, 512);
      EXPECT_EQ(failed.load(), 0);
      EXPECT_EQ(two.text + rest, indented);
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    try {
      Capture two;
      Arm arm(Side::kFirst, n);
      output::printArrayTable(*one_doc, 0, two, 64);
      EXPECT_EQ(failed.load(), 0);
      EXPECT_EQ(two.out, table.out);
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
  }
  EXPECT_GT(thrown, 30);

  // The sinks throwing at their first calls, while the second thread
  // writes its pieces.
  for (long n : {0L, 1L, 2L}) {
    SCOPED_TRACE(n);
    Collect chunks;
    chunks.throw_at = n;
    chunks.pause = true;
    std::string rest;
    EXPECT_THROW(json::EncodeNodeIndentedInTwo(*one_doc, 0, "", "  ", rest, chunks, 256),
                 std::runtime_error);
    Capture lines;
    lines.throw_at = n;
    lines.pause = true;
    EXPECT_THROW(output::printArrayTable(*one_doc, 0, lines, 16), std::runtime_error);
  }
}

}  // namespace
}  // namespace qf
