/*
 * Makes a random laboratory study, renders it as CSV and derives the analysis rows expected from
 * it with plain loops and sorts. The study is produced either whole in memory or straight into
 * files; both ways take their random draws from one shared class and sort them alike, so equal row
 * counts and seeds give equal rows. A change to the order or the text in one way therefore needs
 * the same change in the other. The derivation starts from the in-memory study, joins the
 * subjects, sorts, then works out baseline and change group by group.
 */
#include "adlb_study.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <random>
#include <tuple>
#include <unordered_map>

namespace quelt::adlb {
namespace {

constexpr int kTests = 40;
constexpr int kVisits = 12;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2021-01-01, day 7611 of era 5 gives 730485 + 7611 - 719468 = 18628.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out first so that dividing by 365 finds the year: the era's last day,
  // 146096, gives 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Succeeds only when all count characters are digits: from_chars takes no sign or space for an
// unsigned number, and stopping early is a failure. After a failure out may hold part of the
// number.
bool parse_digits(const std::string& text, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > text.size()) return false;
  const char* first = text.data() + at;
  auto [end, error] = std::from_chars(first, first + count, out);
  return error == std::errc{} && end == first + count;
}

std::string format_number(double value) { return fmt::format("{:.2f}", value); }

// The analysis date of a collection date imputed to the first day of its
// month or year, with the imputation flag.
std::pair<std::optional<std::int64_t>, std::string> impute_first(const std::string& dtc) {
  // The text's length picks the case: 2021-03 gives 2021-03-01 with flag D, 2021 gives 2021-01-01
  // with flag M. A full date carries no flag, and an empty text gives no date.
  unsigned y = 0, m = 1, d = 1;
  if (dtc.size() == 10) {
    if (auto days = parse_date(dtc)) return {days, ""};
    return {std::nullopt, ""};
  }
  if (dtc.size() == 7 && parse_digits(dtc, 0, 4, y) && dtc[4] == '-' && parse_digits(dtc, 5, 2, m))
    return {days_from_civil(y, m, 1), "D"};
  if (dtc.size() == 4 && parse_digits(dtc, 0, 4, y)) return {days_from_civil(y, 1, d), "M"};
  return {std::nullopt, ""};
}

}  // namespace

std::string format_date(std::int64_t days) {
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::optional<std::int64_t> parse_date(const std::string& text) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parse_digits(text, 0, 4, y) ||
      !parse_digits(text, 5, 2, m) || !parse_digits(text, 8, 2, d) || m < 1 || m > 12 || d < 1 ||
      d > 31)
    return std::nullopt;
  // An impossible day rolls over into the next month, 2021-02-30 becoming 2021-03-02, so
  // formatting the count back exposes it.
  const std::int64_t days = days_from_civil(y, m, d);
  if (format_date(days) != text) return std::nullopt;  // 2021-02-30 and the like
  return days;
}

namespace {

// What one lab row's random draws decide, before its texts are made.
struct LabDraw {
  // Index into the subjects vector, not the number in the identifier; it still holds after the
  // vector is moved.
  std::uint32_t subject = 0;
  std::int8_t test = 0;
  std::int8_t visit = 0;
  std::int8_t dtc_length = 10;  // 10, 7, 4 or 0
  bool has_result = false;
  std::int32_t day = 0;
  double value = 0.0;
};

// The generator's draws, in the order both the study and the streamed
// files take them, so that the same seed gives the same rows either way.
class StudyDraws {
 public:
  StudyDraws(std::uint64_t rows, std::uint64_t seed) : random_(seed) {
    // About 500 rows a subject, but at least 200 subjects: 1,000,000 rows give 2,000 subjects,
    // 2,000 rows give 200.
    const std::uint64_t count = std::max<std::uint64_t>(200, rows / 500);
    subjects_.reserve(count);
    const std::int64_t study_start = days_from_civil(2021, 1, 1);
    static constexpr const char* kArms[] = {"Placebo", "Drug 10mg", "Drug 20mg"};
    for (std::uint64_t i = 1; i <= count; ++i) {
      SubjectRecord subject;
      // The middle number cycles through 1 to 50, so text order differs from creation order:
      // subject 50 is STUDY1-001-00050 and sorts before subject 1, STUDY1-002-00001.
      subject.usubjid = fmt::format("STUDY1-{:03}-{:05}", (i % 50) + 1, i);
      subject.trtsdt = study_start + uniform(1, 300);
      subject.trt01a = kArms[uniform(0, 2)];
      subjects_.push_back(std::move(subject));
    }
  }

  // Callers move the records out through this reference, which must wait until the last next_row,
  // since that reads them.
  std::vector<SubjectRecord>& subjects() { return subjects_; }

  // The order and number of draws fix the study: adding, dropping or moving one changes the rows
  // that follow for the same seed.
  LabDraw next_row() {
    LabDraw draw;
    draw.subject = static_cast<std::uint32_t>(
        uniform(0, static_cast<std::int64_t>(subjects_.size()) - 1));
    const auto test = uniform(1, kTests);
    const auto visit = uniform(1, kVisits);
    draw.test = static_cast<std::int8_t>(test);
    draw.visit = static_cast<std::int8_t>(visit);
    // Visit 2 falls on the treatment start, give or take three days, and the others at 14-day
    // steps: visit 1 is 11 to 17 days before, visit 3 as many after.
    draw.day = static_cast<std::int32_t>(subjects_[draw.subject].trtsdt + (visit - 2) * 14 +
                                         uniform(-3, 3));
    const double u = unit_(random_);
    // About 3% of the dates keep only year and month, 1% only the year, and 0.5% are empty.
    draw.dtc_length = u < 0.03 ? 7 : u < 0.04 ? 4 : u < 0.045 ? 0 : 10;
    // The value is drawn even when the row turns out to have no result. The reference range, 40 to
    // 60 plus the test number, is one standard deviation either side of the mean, so LOW and HIGH
    // both occur often.
    draw.value = std::normal_distribution<double>(50.0 + static_cast<double>(test), 10.0)(random_);
    draw.has_result = unit_(random_) >= 0.02;
    return draw;
  }

 private:
  std::int64_t uniform(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }

  std::mt19937_64 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  std::vector<SubjectRecord> subjects_;
};

std::string lab_dtc(const LabDraw& draw) {
  std::string dtc = format_date(draw.day);
  dtc.resize(static_cast<std::size_t>(draw.dtc_length));
  return dtc;
}

}  // namespace

Study generate_study(std::uint64_t rows, std::uint64_t seed) {
  StudyDraws draws(rows, seed);
  Study study;
  study.lab.reserve(rows);
  std::vector<std::pair<std::size_t, LabRecord>> drawn;
  drawn.reserve(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    const LabDraw draw = draws.next_row();
    LabRecord record;
    record.usubjid = draws.subjects()[draw.subject].usubjid;
    record.lbtestcd = fmt::format("T{:03}", draw.test);
    record.lbtest = "Laboratory test " + record.lbtestcd;
    record.lbcat = draw.test <= 20 ? "CHEMISTRY" : "HEMATOLOGY";
    record.visitnum = draw.visit;
    record.lbdtc = lab_dtc(draw);
    if (draw.has_result) {
      record.lborres = format_number(draw.value);
      record.lbstresn = std::stod(record.lborres);  // the value a reader of the text sees
    }
    record.lbstnrlo = 40 + draw.test;
    record.lbstnrhi = 60 + draw.test;
    drawn.emplace_back(row, std::move(record));
  }
  // Several rows can share subject, test and visit; the stable sort keeps them in draw order,
  // which then decides their sequence numbers.
  std::stable_sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.usubjid, a.second.lbtestcd, a.second.visitnum) <
           std::tie(b.second.usubjid, b.second.lbtestcd, b.second.visitnum);
  });
  std::int64_t seq = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // Numbering restarts at 1 with each new subject, which works because the sort has put a
    // subject's rows together.
    if (study.lab.empty() || drawn[i].second.usubjid != study.lab.back().usubjid) seq = 0;
    drawn[i].second.lbseq = ++seq;
    study.lab.push_back(std::move(drawn[i].second));
  }
  study.subjects = std::move(draws.subjects());
  return study;
}

bool write_study_files(std::uint64_t rows, std::FILE* lab, std::FILE* subjects,
                       std::uint64_t seed) {
  StudyDraws draws(rows, seed);
  // Only the compact draws are held and sorted; the texts are made row by row while writing.
  std::vector<LabDraw> drawn;
  drawn.reserve(rows);
  for (std::uint64_t row = 0; row < rows; ++row) drawn.push_back(draws.next_row());
  // The study's order: by subject identifier text, test code (three digits,
  // so by number) and visit; rows that tie keep the order they were drawn in.
  const std::vector<SubjectRecord>& subject_records = draws.subjects();
  std::vector<std::uint32_t> by_text(subject_records.size());
  for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
  std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
    return subject_records[a].usubjid < subject_records[b].usubjid;
  });
  // Inverts by_text, so that the row sort compares integers instead of identifier texts. With 200
  // subjects, index 49 (STUDY1-001-00050) has rank 0 and index 0 has rank 4.
  std::vector<std::uint32_t> rank(by_text.size());
  for (std::uint32_t i = 0; i < by_text.size(); ++i) rank[by_text[i]] = i;
  std::stable_sort(drawn.begin(), drawn.end(), [&](const LabDraw& a, const LabDraw& b) {
    return std::tie(rank[a.subject], a.test, a.visit) < std::tie(rank[b.subject], b.test, b.visit);
  });
  Study study;
  // From here subject_records refers to a moved-from vector, so the names are read from
  // study.subjects.
  study.subjects = std::move(draws.subjects());
  std::string out =
      "STUDYID,DOMAIN,USUBJID,LBSEQ,LBTESTCD,LBTEST,LBCAT,LBORRES,LBORRESU,LBSTRESN,LBSTRESU,"
      "LBSTNRLO,LBSTNRHI,VISITNUM,VISIT,LBDTC\n";
  std::int64_t seq = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const LabDraw& r = drawn[i];
    seq = i > 0 && drawn[i - 1].subject == r.subject ? seq + 1 : 1;
    const std::string result = r.has_result ? format_number(r.value) : std::string();
    fmt::format_to(std::back_inserter(out),
                   "STUDY1,LB,{},{},T{:03},Laboratory test T{:03},{},{},mmol/L,{},mmol/L,{},{},{},"
                   "VISIT {},{}\n",
                   study.subjects[r.subject].usubjid, seq, r.test, r.test,
                   r.test <= 20 ? "CHEMISTRY" : "HEMATOLOGY", result, result, 40 + r.test,
                   60 + r.test, r.visit, r.visit, lab_dtc(r));
    // Text goes out in blocks of about 1 MiB, the header with the first and the remainder after
    // the last row.
    if (out.size() >= (std::size_t{1} << 20) || i + 1 == drawn.size()) {
      if (std::fwrite(out.data(), 1, out.size(), lab) != out.size()) return false;
      out.clear();
    }
  }
  // With no rows the loop never writes, so the header goes out here.
  if (drawn.empty() && std::fwrite(out.data(), 1, out.size(), lab) != out.size()) return false;
  const std::string subject_text = subject_csv(study);
  // True means that fwrite took everything; buffered bytes can still fail to reach the disk, so
  // the caller has to check fclose as well.
  return std::fwrite(subject_text.data(), 1, subject_text.size(), subjects) == subject_text.size();
}

std::string lab_csv(const Study& study) {
  std::string out =
      "STUDYID,DOMAIN,USUBJID,LBSEQ,LBTESTCD,LBTEST,LBCAT,LBORRES,LBORRESU,LBSTRESN,LBSTRESU,"
      "LBSTNRLO,LBSTNRHI,VISITNUM,VISIT,LBDTC\n";
  out.reserve(study.lab.size() * 140);
  for (const LabRecord& r : study.lab) {
    fmt::format_to(std::back_inserter(out), "STUDY1,LB,{},{},{},{},{},{},mmol/L,{},mmol/L,{},{},{},VISIT {},{}\n",
                   r.usubjid, r.lbseq, r.lbtestcd, r.lbtest, r.lbcat, r.lborres, r.lborres,
                   r.lbstnrlo, r.lbstnrhi, r.visitnum, r.visitnum, r.lbdtc);
  }
  return out;
}

std::string subject_csv(const Study& study) {
  std::string out = "STUDYID,USUBJID,TRTSDT,TRT01A\n";
  for (const SubjectRecord& s : study.subjects)
    fmt::format_to(std::back_inserter(out), "STUDY1,{},{},{}\n", s.usubjid, format_date(s.trtsdt),
                   s.trt01a);
  return out;
}

std::vector<AdlbRecord> derive_adlb(const Study& study) {
  // Holds pointers into study.subjects, which stay valid because the study is not changed during
  // the call.
  std::unordered_map<std::string, const SubjectRecord*> subjects;
  for (const SubjectRecord& s : study.subjects) subjects.emplace(s.usubjid, &s);

  std::vector<AdlbRecord> out;
  out.reserve(study.lab.size());
  for (const LabRecord& r : study.lab) {
    AdlbRecord a;
    a.usubjid = r.usubjid;
    a.lbseq = r.lbseq;
    a.paramcd = r.lbtestcd;
    // A lab row without a matching subject is kept, with its treatment fields left unset.
    if (auto found = subjects.find(r.usubjid); found != subjects.end()) {
      a.trtsdt = found->second->trtsdt;
      a.trt01a = found->second->trt01a;
    }
    std::tie(a.adt, a.adtf) = impute_first(r.lbdtc);
    a.aval = r.lbstresn;
    // There is no day 0: the treatment start is day 1 and the day before it is day -1.
    if (a.adt && a.trtsdt) a.ady = *a.adt - *a.trtsdt + (*a.adt >= *a.trtsdt ? 1 : 0);
    if (a.aval) {
      const double lo = static_cast<double>(r.lbstnrlo);
      const double hi = static_cast<double>(r.lbstnrhi);
      a.anrind = *a.aval < lo ? "LOW" : *a.aval > hi ? "HIGH" : "NORMAL";
    }
    out.push_back(std::move(a));
  }

  // Callers may compare rows by position, so this order is part of the result. The sequence number
  // settles equal dates within a subject.
  std::stable_sort(out.begin(), out.end(), [](const AdlbRecord& a, const AdlbRecord& b) {
    // A missing date sorts first.
    const auto adt_a = a.adt ? std::make_pair(1, *a.adt) : std::make_pair(0, std::int64_t{0});
    const auto adt_b = b.adt ? std::make_pair(1, *b.adt) : std::make_pair(0, std::int64_t{0});
    return std::tie(a.usubjid, a.paramcd, adt_a, a.lbseq) < std::tie(b.usubjid, b.paramcd, adt_b, b.lbseq);
  });

  // Within each subject and parameter the rows are ordered by ADT then LBSEQ,
  // so the baseline is the last eligible row of the group.
  for (std::size_t begin = 0; begin < out.size();) {
    std::size_t end = begin;
    while (end < out.size() && out[end].usubjid == out[begin].usubjid &&
           out[end].paramcd == out[begin].paramcd)
      ++end;
    std::optional<std::size_t> baseline;
    std::optional<double> post_max;
    for (std::size_t i = begin; i < end; ++i) {
      const AdlbRecord& a = out[i];
      if (!a.adt || !a.trtsdt) continue;
      // Later rows overwrite earlier ones, so the last row with a value on or before the treatment
      // start wins. Imputed dates count as they stand: 2021-03 becomes 2021-03-01 and is eligible
      // for a start on 2021-03-10.
      if (a.aval && *a.adt <= *a.trtsdt) baseline = i;
      if (a.aval && *a.adt > *a.trtsdt) post_max = post_max ? std::max(*post_max, *a.aval) : *a.aval;
    }
    std::optional<double> base;
    if (baseline) {
      out[*baseline].ablfl = "Y";
      base = out[*baseline].aval;
    }
    for (std::size_t i = begin; i < end; ++i) {
      AdlbRecord& a = out[i];
      // Baseline and maximum go on every row of the group, even those dated before the baseline;
      // the change is set only after the treatment start.
      a.base = base;
      a.avalmaxp = post_max;
      if (a.aval && base && a.adt && a.trtsdt && *a.adt > *a.trtsdt) {
        a.chg = *a.aval - *base;
        // A zero baseline leaves the percentage missing instead of dividing by zero. From base 50,
        // a value of 55 gives a change of 5 and 10 percent.
        if (*base != 0.0) a.pchg = 100.0 * *a.chg / *base;
      }
    }
    begin = end;
  }
  return out;
}

}  // namespace quelt::adlb
