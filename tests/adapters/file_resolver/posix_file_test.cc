/*
 * Builds small directory trees on disk and checks how names are judged and how files are opened,
 * renamed, deleted and read relative to an open directory. The name tests touch no disk and
 * compare the refusal text as well as the outcome. The handle tests start from a root directory
 * opened by absolute path, and reach children by a single name under that handle. Identities taken
 * by probing a name are later passed to the rename and the deletion, which must refuse when the
 * name leads to another object.
 */
#include "adapters/file_resolver/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_stop_poll.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::CountingStopPoll;
using testing::TempTree;

TEST(ChildNames, RefuseWhatIsNotOneComponent) {
  struct Case {
    std::string name;
    std::string_view text;  // empty: accepted
  };
  const std::string longest(32767, 'a');
  // One unit past the longest accepted name, so the two strings pin the limit from both sides.
  const std::string too_long(32768, 'a');
  // 16,384 characters outside the basic plane are 32,768 UTF-16 units.
  std::string astral;
  // Each turn appends four bytes that make one character and two UTF-16 units. A limit counted in
  // characters would see 16,384 and let the name through.
  for (int i = 0; i < 16384; ++i) astral += "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {"dm.csv", {}},
      {"", kInvalidChildNameText},
      {".", kInvalidChildNameText},
      {"..", kInvalidChildNameText},
      {"a/b", kInvalidChildNameText},
      {"a\\b", kInvalidChildNameText},
      {"c:d", kInvalidChildNameText},
      {std::string("a\0b", 3), kInvalidChildNameText},
      {"bad\xff", kInvalidChildNameText},
      {longest, {}},
      {too_long, kChildNameTooLongText},
      {astral, kChildNameTooLongText},
  };
  for (const Case& c : cases) {
    auto checked = check_child_name(c.name);
    if (c.text.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name.substr(0, 20);
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name.substr(0, 20);
      EXPECT_EQ(checked.error(), (IoFailure{IoFailureKind::InvalidInput, 0, c.text}));
    }
  }
}

TEST(ChildNames, PublicationNamesAvoidReservedAndUnportableNames) {
  // The device names are refused in either case, with one or several extensions, and with a space
  // before the dot. The bytes C2 B9 are a superscript one, which counts as a port digit here.
  for (const char* refused :
       {"CON.txt", "Aux", "nul.tar.gz", "COM7.csv", "LPT9", "con .csv", "COM\xC2\xB9", "dm.csv.",
        "dm.csv ", "a*b.csv", "a?b", "a|b", "a<b", "a\"b", "tab\there"}) {
    auto checked = check_publication_name(refused);
    ASSERT_FALSE(checked.has_value()) << refused;
    EXPECT_EQ(checked.error().text, kPublicationNameText) << refused;
  }
  // Near misses: a reserved name must match the whole stem, so a zero, a second digit or further
  // letters make it ordinary.
  for (const char* accepted : {"COM0.csv", "LPT10.csv", "CONSOLE.csv", "dm.csv"}) {
    EXPECT_TRUE(check_publication_name(accepted).has_value()) << accepted;
  }
  // The child-name rule is applied first.
  EXPECT_EQ(check_publication_name("a:b").error().text, kInvalidChildNameText);
}

TEST(HandleAccess, OpensChildrenOfTheirOwnKindWithoutFollowingLinks) {
  TempTree tree;
  tree.write("dir/dm.csv", "a");
  tree.symlink(tree.path("dir"), "link");
  tree.symlink(tree.path("dir/dm.csv"), "file_link");
  auto root = open_root_directory(tree.root());
  ASSERT_TRUE(root.has_value());
  const int dir = root->get();

  EXPECT_EQ(open_child_directory(dir, "link").error().text, kReparsePointText);
  EXPECT_EQ(open_child_file(dir, "file_link").error().text, kReparsePointText);
  EXPECT_EQ(open_child_file(dir, "dir").error().text, kWrongFileKindText);
  EXPECT_EQ(open_child_directory(dir, "absent").error().kind, IoFailureKind::NotFound);
  // Probing describes the link itself, not the directory it points to.
  EXPECT_EQ(probe_child(dir, "link")->kind, ProbedKind::SymbolicLink);

  auto child = open_child_directory(dir, "dir");
  ASSERT_TRUE(child.has_value());
  auto file = open_child_file(child->get(), "dm.csv");
  ASSERT_TRUE(file.has_value());
  // One object, however it was reached.
  EXPECT_EQ(file_identity(file->get())->identity, probe_child(child->get(), "dm.csv")->identity);
  EXPECT_EQ(open_root_directory("relative").error().text, kRootNotAbsoluteText);
  EXPECT_EQ(open_root_directory(tree.path("link")).error().text, kReparsePointText);
}

TEST(HandleAccess, RenamesAndDeletesOnlyTheObjectItChecked) {
  TempTree tree;
  tree.write("stage/candidate.part", "new");
  tree.write("out/dm.csv", "old");
  auto stage = open_root_directory(tree.path("stage"));
  auto out = open_root_directory(tree.path("out"));
  ASSERT_TRUE(stage && out);
  const FileIdentity staged = probe_child(stage->get(), "candidate.part")->identity;
  // Taken before the rename, because afterwards the name dm.csv leads to the staged object.
  const FileIdentity other = probe_child(out->get(), "dm.csv")->identity;

  EXPECT_EQ(rename_into(out->get(), stage->get(), "candidate.part", staged, "NUL").error().text,
            kPublicationNameText);
  // The name exists, but under another identity, and that is reported as not found. The source
  // must survive both refusals, since the next rename still moves it.
  EXPECT_EQ(rename_into(out->get(), stage->get(), "candidate.part", other, "dm.csv").error().kind,
            IoFailureKind::NotFound);
  ASSERT_TRUE(rename_into(out->get(), stage->get(), "candidate.part", staged, "dm.csv"));
  EXPECT_EQ(probe_child(out->get(), "dm.csv")->identity, staged);  // replaced in one step

  // This identity belonged to the file that was replaced, so the deletion must leave the new one
  // in place.
  EXPECT_FALSE(mark_for_deletion(out->get(), "dm.csv", other).has_value());
  ASSERT_TRUE(mark_for_deletion(out->get(), "dm.csv", staged));
  EXPECT_EQ(probe_child(out->get(), "dm.csv").error().kind, IoFailureKind::NotFound);
}

// Reading a large file, and reading it again to compare, asks the thread's
// stop poll every few megabytes: a stopped read is cancelled, a stopped
// comparison unequal; an unstopped poll reads the file whole.
TEST(HandleAccess, AStopEndsALargeReadAsCancelled) {
  TempTree tree;
  const std::string content(20u << 20, 'x');
  tree.write("lb.csv", content);
  auto root = open_root_directory(tree.root());
  ASSERT_TRUE(root.has_value());
  // With 1 the first question already stops the read; the largest value is never reached, so that
  // pass runs to the end.
  for (const std::uint64_t stop_from : {std::uint64_t{1}, UINT64_MAX}) {
    const bool stops = stop_from == 1;
    CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    auto file = open_child_file(root->get(), "lb.csv");
    ASSERT_TRUE(file.has_value());
    // The bound of 1 GiB is far above the 20 MiB content, so size cannot be what ends the read.
    const auto read = read_bounded(file->get(), std::uint64_t{1} << 30);
    // Counted before the comparison below, which asks the same poll again.
    EXPECT_EQ(poll.asked, stops ? 1u : 2u);
    if (stops) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, ResourceFailureKind::Cancelled);
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->size(), content.size());
    }
    // A fresh open starts at offset zero, whatever the read above consumed.
    auto again = open_child_file(root->get(), "lb.csv");
    ASSERT_TRUE(again.has_value());
    // In the stopped pass the bytes are identical, yet the answer is false: unequal can also mean
    // not fully compared.
    EXPECT_EQ(content_still_equal(again->get(), content), !stops);
  }
}

}  // namespace
}  // namespace quelt
