/*
 * Pins the fixed texts of the submission vocabularies in both directions: read_vocabulary turns a
 * text into a member and vocabulary_text turns it back. A shared template walks each table of
 * texts, and further tests fix single pairs, refused spellings, members without a text, and the
 * section keys with their defaults.
 */
#include "core/submission_origin/submission_vocabulary.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/ast/specification.h"

namespace quelt {
namespace {

// Every member's text reads back as that member.
template <class Member>
void expect_round_trip(std::size_t count) {
  // The count is written out by each caller, so adding or removing a text fails here until the
  // caller's number is changed too. A failed ASSERT leaves only this function; the test goes on
  // with its next vocabulary.
  ASSERT_EQ(vocabulary_texts<Member>.size(), count);
  // The walk starts from the texts and not from the members, so a member without a text, such as
  // WhereComparator::None, is not reached here.
  for (const std::string_view text : vocabulary_texts<Member>) {
    const std::optional<Member> member = read_vocabulary<Member>(text);
    ASSERT_TRUE(member.has_value()) << text;
    EXPECT_EQ(vocabulary_text(*member), text);
  }
}

TEST(SubmissionVocabulary, EveryTextRoundTrips) {
  expect_round_trip<OriginType>(7);
  expect_round_trip<OriginSource>(4);
  expect_round_trip<StandardName>(11);
  expect_round_trip<StandardModel>(5);
  expect_round_trip<WhereComparator>(2);
  expect_round_trip<CoreDesignation>(4);
  expect_round_trip<SubmissionModel>(3);
  expect_round_trip<DefineDataType>(15);
  expect_round_trip<DatasetClassName>(16);
  expect_round_trip<DatasetSubclassName>(5);
  expect_round_trip<ColumnRole>(9);
  expect_round_trip<MethodType>(2);
  expect_round_trip<PageReferenceType>(2);
  expect_round_trip<DocumentKind>(3);
  expect_round_trip<TransportKind>(3);
  expect_round_trip<DefineContext>(2);
  expect_round_trip<StandardStatus>(3);
}

TEST(SubmissionVocabulary, MembersOfTheSpecificationTreeKeepTheirValues) {
  EXPECT_EQ(read_vocabulary<WhereComparator>("NE"), WhereComparator::Ne);
  EXPECT_EQ(read_vocabulary<WhereComparator>("NOTIN"), WhereComparator::NotIn);
  EXPECT_EQ(read_vocabulary<SubmissionModel>("SDTM"), SubmissionModel::Sdtm);
  EXPECT_EQ(read_vocabulary<SubmissionModel>("SEND"), SubmissionModel::Send);
  EXPECT_EQ(read_vocabulary<SubmissionModel>("ADaM"), SubmissionModel::Adam);
  EXPECT_EQ(read_vocabulary<OriginType>("Not Available"), OriginType::NotAvailable);
  EXPECT_EQ(read_vocabulary<StandardName>("ADaMIG-MD"), StandardName::AdamIgMd);
  EXPECT_EQ(read_vocabulary<StandardName>("SDTMIG-MD"), StandardName::SdtmIgMd);
}

TEST(SubmissionVocabulary, NearMissesAreNoMembers) {
  // Matching is exact in case, spacing and length: "SDTMIG " with one trailing blank is no member,
  // and neither is the empty text. EQ and IN are refused because the comparator table holds two
  // texts, NE and NOTIN.
  EXPECT_FALSE(read_vocabulary<OriginType>("not available"));
  EXPECT_FALSE(read_vocabulary<OriginType>("NotAvailable"));
  EXPECT_FALSE(read_vocabulary<StandardModel>("Define-XML"));
  EXPECT_TRUE(read_vocabulary<StandardModel>("DEFINE-XML"));
  EXPECT_FALSE(read_vocabulary<WhereComparator>("EQ"));
  EXPECT_FALSE(read_vocabulary<WhereComparator>("IN"));
  EXPECT_FALSE(read_vocabulary<CoreDesignation>("Required"));
  EXPECT_FALSE(read_vocabulary<StandardName>("SDTMIG "));
  EXPECT_FALSE(read_vocabulary<StandardName>("ADaMIG-AP"));
  EXPECT_FALSE(read_vocabulary<SubmissionModel>("sdtm"));
  EXPECT_FALSE(read_vocabulary<DatasetClassName>("Events"));
  EXPECT_FALSE(read_vocabulary<MethodType>(""));
}

TEST(SubmissionVocabulary, NoneMembersHaveNoText) {
  // A None member marks the absence of a value, so asking for its text throws instead of returning
  // an empty one.
  EXPECT_ANY_THROW(vocabulary_text(WhereComparator::None));
  EXPECT_ANY_THROW(vocabulary_text(SubmissionModel::None));
}

TEST(SubmissionSectionKeys, GiveModelAndGuidePrefix) {
  struct Row {
    std::string_view key;
    SubmissionModel model;
    std::string_view prefix;
  };
  for (const Row& row : {Row{"sdtm", SubmissionModel::Sdtm, "SDTMIG"},
                         Row{"adam", SubmissionModel::Adam, "ADaMIG"},
                         Row{"send", SubmissionModel::Send, "SENDIG"}}) {
    const SubmissionSectionKey* section = find_submission_section_key(row.key);
    ASSERT_NE(section, nullptr) << row.key;
    EXPECT_EQ(submission_section_model(*section), row.model);
    EXPECT_EQ(section->guide_prefix, row.prefix);
  }
  // Section keys and model texts are separate spellings. The key is "sdtm" and "SDTM" finds no
  // section, whereas read_vocabulary<SubmissionModel> takes "SDTM" and refuses "sdtm".
  EXPECT_EQ(find_submission_section_key("SDTM"), nullptr);
  EXPECT_EQ(kDefaultXmlLang, "en");
  EXPECT_EQ(kDefaultMethodType, MethodType::Computation);
  EXPECT_EQ(kDefaultDefineContext, DefineContext::Submission);
}

}  // namespace
}  // namespace quelt
