// The synthetic study of the ADLB benchmark: a lab table in the SDTM LB shape
// and a subject-level table in the ADSL shape, and the ADLB rows derived from
// them by plain loops, written apart from the engine so that its output can be
// checked against them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quelt::adlb {

struct LabRecord {
  std::string usubjid;
  std::int64_t lbseq = 0;
  std::string lbtestcd;
  std::string lbtest;
  std::string lbcat;
  std::string lborres;
  std::optional<double> lbstresn;
  std::int64_t lbstnrlo = 0;
  std::int64_t lbstnrhi = 0;
  std::int64_t visitnum = 0;
  std::string lbdtc;  // YYYY-MM-DD, YYYY-MM, YYYY or empty
};

struct SubjectRecord {
  std::string usubjid;
  std::int64_t trtsdt = 0;  // days since 1970-01-01
  std::string trt01a;
};

struct Study {
  std::vector<LabRecord> lab;  // sorted by USUBJID, LBTESTCD, VISITNUM
  std::vector<SubjectRecord> subjects;
};

// `rows` lab records over max(200, rows / 500) subjects and 40 tests: 3 % of
// the collection dates are partial to the month, 1 % to the year, 0.5 % empty,
// and 2 % of the numeric results are missing. The same seed gives the same
// study.
Study generate_study(std::uint64_t rows, std::uint64_t seed = 42);

// The two tables as CSV texts with a header line (lb.csv, adsl.csv).
std::string lab_csv(const Study& study);
std::string subject_csv(const Study& study);

// Writes lab_csv and subject_csv of generate_study(rows, seed) to two files
// without holding the study: a few dozen bytes a row instead of a few
// hundred, so that inputs of ten million rows are written in well under a
// gigabyte. False when a write fails.
bool write_study_files(std::uint64_t rows, std::FILE* lab, std::FILE* subjects,
                       std::uint64_t seed = 42);

struct AdlbRecord {
  std::string usubjid;
  std::int64_t lbseq = 0;
  std::string paramcd;
  std::optional<std::int64_t> trtsdt;
  std::string trt01a;
  std::optional<std::int64_t> adt;
  std::string adtf;  // "D", "M" or empty
  std::optional<double> aval;
  std::optional<std::int64_t> ady;
  std::string anrind;  // "LOW", "HIGH", "NORMAL" or empty
  std::string ablfl;   // "Y" or empty
  std::optional<double> base;
  std::optional<double> chg;
  std::optional<double> pchg;
  std::optional<double> avalmaxp;
};

// One record per lab record, in the output order USUBJID, PARAMCD, ADT (a
// missing date first), LBSEQ.
std::vector<AdlbRecord> derive_adlb(const Study& study);

// A day count as YYYY-MM-DD, and back; none for a text of another shape.
std::string format_date(std::int64_t days);
std::optional<std::int64_t> parse_date(const std::string& text);

}  // namespace quelt::adlb
