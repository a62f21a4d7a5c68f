/*
 * Turns expression text into a tree by recursive descent over the lexer's tokens. Control runs
 * down one method per precedence level, from OR through AND, NOT, predicates, sums, products and
 * signs to single operands, and starts again at OR inside parentheses and argument lists. The
 * methods share a token cursor and a flat node list, to which children are added before their
 * parents, and pass node indices upward. The first failure ends the parse and is returned through
 * each level. Integer range is checked last, once the whole text has parsed.
 */
#include "core/expression/parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/expression/ascii.h"
#include "core/expression/lexer.h"
#include "core/expression/utf8.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

using NodeResult = std::expected<NodeIndex, ExpressionPolicyViolation>;
using ExpressionParseFailure = std::unexpected<ExpressionPolicyViolation>;

// "a record star is only the argument of " followed by the reducers that
// accept a record star, joined with " or ".
const std::string& record_star_message() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid. The loop relies on reducer codes running without gaps from 0 to reducer_count - 1.
  static const std::string message = [] {
    std::string text = "a record star is only the argument of ";
    bool first = true;
    for (std::size_t code = 0; code < reducer_count; ++code) {
      const auto reducer = static_cast<Reducer>(code);
      if (!reducer_accepts_record_star(reducer)) continue;
      if (!first) text += " or ";
      text += reducer_written_name(reducer);
      first = false;
    }
    return text;
  }();
  return message;
}

bool holds_float_marker(std::string_view number_text) {
  // Spelling alone decides: 1.0 and 1e3 are floats, 1000 is an integer.
  return number_text.find_first_of(".eE") != std::string_view::npos;
}

// Whether an integer literal (an optional sign and digits) lies in the
// signed 64-bit range.
bool integer_literal_fits(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: -9223372036854775808 fits, while 9223372036854775808
  // without the minus does not.
  const unsigned __int128 bound = negative ? (static_cast<unsigned __int128>(1) << 63)
                                           : ((static_cast<unsigned __int128>(1) << 63) - 1);
  unsigned __int128 value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value is at most 2^63 before the next multiplication and the
    // 128-bit accumulator cannot overflow, however long the literal is. The text after the sign
    // must be digits only.
    if (value > bound) return false;
  }
  return true;
}

// Holds the state of one parse and is good for a single run, which moves the nodes out. The source
// is only viewed and must outlive the parser. The token list must end with an End token: `consume`
// refuses to step past it, and that keeps the cursor in range.
class Parser {
 public:
  Parser(std::string_view source, std::vector<ExpressionToken> tokens)
      : source_(source), tokens_(std::move(tokens)) {}

  std::expected<ExpressionTree, ExpressionPolicyViolation> run() {
    QUELT_ASSIGN_OR_RETURN(const NodeIndex root, parse_or(1));
    // A complete expression may stop short of the end: in `a b` the parse returns after `a`, and
    // `b` is refused here.
    if (token().kind != ExpressionTokenKind::End) {
      return fail(token().start, "unexpected trailing token");
    }
    // Waiting until the grammar has accepted the text means a syntax error is reported ahead of an
    // oversized literal. Number nodes are created in source order, so the leftmost oversized one
    // is reported.
    for (const ExpressionNode& node : nodes_) {
      const auto* number = std::get_if<NumberNode>(&node.payload);
      if (number == nullptr || number->is_float || integer_literal_fits(number->text)) continue;
      return fail_with(node.span.start, expression_error::IntegerOverflow{number->text},
                       "integer literal is outside the signed 64-bit range");
    }
    return ExpressionTree{std::string(source_), std::move(nodes_), root};
  }

 private:
  // --- tokens ---------------------------------------------------------------

  const ExpressionToken& token() const { return tokens_[current_]; }
  const ExpressionToken& token_after() const {
    // Clamped to the last token, so looking ahead from End yields End again.
    return tokens_[std::min(current_ + 1, tokens_.size() - 1)];
  }
  void consume() {
    QUELT_CHECK(token().kind != ExpressionTokenKind::End, "a token before the end to consume");
    ++current_;
  }
  std::string_view text_of(const ExpressionToken& t) const {
    return source_.substr(t.start, t.end - t.start);
  }
  bool is_keyword(const ExpressionToken& t, std::string_view keyword) const {
    // Only Word tokens qualify, so a string literal spelling a keyword is never taken for one.
    return t.kind == ExpressionTokenKind::Word && ascii_equal_ignoring_case(text_of(t), keyword);
  }
  bool at_keyword(std::string_view keyword) const { return is_keyword(token(), keyword); }
  bool at_punctuation(char c) const {
    return token().kind == ExpressionTokenKind::Punctuation && token().extra == c;
  }

  // --- failures -------------------------------------------------------------

  ExpressionParseFailure fail_with(std::uint64_t byte, ExpressionError failure, std::string_view message) const {
    return ExpressionParseFailure(invalid_expression(source_, byte, std::move(failure), message));
  }
  ExpressionParseFailure fail(std::uint64_t byte, std::string_view message) const {
    return fail_with(byte, expression_error::Syntax{}, message);
  }
  ExpressionParseFailure fail_depth(std::uint64_t byte) const {
    return ExpressionParseFailure(violation::Limit{SourcePosition{byte, character_offset(source_, byte)},
                                    NestingDepth{}, expression_nesting_limit});
  }

  // --- nodes ----------------------------------------------------------------

  NodeResult push(ExpressionPayload payload, std::uint64_t span_start, std::uint64_t anchor) {
    // Call this right after the node's last token is consumed: the span ends at the previous token
    // and `next_token` is read from the current one. The start is passed in because a binary node
    // begins at its left operand, while its anchor is the operator.
    ExpressionNode node;
    node.payload = std::move(payload);
    std::uint64_t deepest_child = 0;
    for (const NodeIndex child : node_children(node)) {
      // Keeps each child at a lower index than its parent, so the links cannot form a cycle.
      QUELT_CHECK_LT(child, nodes_.size(), "a child created before its parent");
      deepest_child = std::max(deepest_child, nodes_[child].depth);
    }
    node.depth = deepest_child + 1;
    // The `depth` argument of the grammar methods does not bound the tree by itself. In `a + b +
    // c` it stays at 1, yet the left-leaning tree has depth 3: leaves are 1, `a + b` is 2 and the
    // outer sum is 3. Long operator chains are therefore stopped here.
    if (node.depth > expression_nesting_limit) return fail_depth(span_start);
    QUELT_CHECK(current_ > 0, "a node covers at least one consumed token");
    node.span = SourceSpan{span_start, tokens_[current_ - 1].end};
    node.anchor = anchor;
    node.next_token = token().start;
    nodes_.push_back(std::move(node));
    // Adding a node may reallocate the list, so callers keep indices rather than references to
    // nodes.
    return nodes_.size() - 1;
  }

  std::uint64_t span_start_of(NodeIndex index) const { return nodes_[index].span.start; }

  // --- grammar --------------------------------------------------------------

  NodeResult parse_or(std::uint64_t depth) {
    // Each group, call argument, IN item and reducer argument re-enters here one level deeper, so
    // this test bounds the recursion before any node exists to be measured by `push`.
    if (depth > expression_nesting_limit) return fail_depth(token().start);
    NodeResult left = parse_and(depth);
    // A failed left side ends the loop and is returned as it is. Each round wraps the result so
    // far, so `a OR b OR c` becomes (a OR b) OR c; the AND, additive and multiplicative loops work
    // the same way.
    while (left && at_keyword("OR")) {
      const std::uint64_t anchor = token().start;
      consume();
      const NodeResult right = parse_and(depth);
      if (!right) return right;
      left = push(OrNode{*left, *right}, span_start_of(*left), anchor);
    }
    return left;
  }

  NodeResult parse_and(std::uint64_t depth) {
    // Operands come from the next tighter level, so `a OR b AND c` groups as a OR (b AND c).
    NodeResult left = parse_not(depth);
    while (left && at_keyword("AND")) {
      const std::uint64_t anchor = token().start;
      consume();
      const NodeResult right = parse_not(depth);
      if (!right) return right;
      left = push(AndNode{*left, *right}, span_start_of(*left), anchor);
    }
    return left;
  }

  NodeResult parse_not(std::uint64_t depth) {
    // Repeated NOTs recurse here without passing through `parse_or`, so the depth needs its own
    // test.
    if (depth > expression_nesting_limit) return fail_depth(token().start);
    // NOT binds more loosely than a predicate: `NOT a = b` negates the whole comparison.
    if (!at_keyword("NOT")) return parse_predicate(depth);
    const std::uint64_t anchor = token().start;
    consume();
    const NodeResult operand = parse_not(depth + 1);
    if (!operand) return operand;
    return push(NotNode{*operand}, anchor, anchor);
  }

  NodeResult parse_predicate(std::uint64_t depth) {
    // At most one predicate is taken per operand. In `a = b = c` the second `=` is left unread and
    // the caller refuses it.
    const NodeResult left = parse_additive(depth);
    if (!left) return left;
    const std::uint64_t start = span_start_of(*left);
    // Taken before an infix NOT is consumed, so `a NOT IN (1)` is anchored at NOT, not at IN.
    const std::uint64_t anchor = token().start;

    if (token().kind == ExpressionTokenKind::Comparison) {
      // For a Comparison token `extra` holds the operator's code; for punctuation it is the
      // character itself.
      const auto op = static_cast<ComparisonOperator>(token().extra);
      consume();
      const NodeResult right = parse_additive(depth);
      if (!right) return right;
      return push(ComparisonNode{op, *left, *right}, start, anchor);
    }

    if (at_keyword("IS")) {
      consume();
      bool negated = false;
      if (at_keyword("NOT")) {
        consume();
        negated = true;
      }
      if (!at_keyword("NULL")) return fail(token().start, "expected NULL after IS");
      consume();
      return push(NullTestNode{negated, *left}, start, anchor);
    }

    // A NOT after an operand is consumed before it is known what follows, so if none of the three
    // keywords comes next the only way out is a failure.
    bool negated = false;
    if (at_keyword("NOT")) {
      consume();
      negated = true;
    }
    if (at_keyword("IN")) return parse_in_list(depth, *left, negated, start, anchor);
    if (at_keyword("BETWEEN")) return parse_between(depth, *left, negated, start, anchor);
    if (at_keyword("LIKE")) return parse_like(depth, *left, negated, start, anchor);
    if (negated) return fail(token().start, "NOT must precede IN, BETWEEN, or LIKE");
    return left;
  }

  NodeResult parse_in_list(std::uint64_t depth, NodeIndex subject, bool negated,
                           std::uint64_t start, std::uint64_t anchor) {
    consume();  // IN
    if (!at_punctuation('(')) return fail(token().start, "expected '(' after IN");
    consume();
    std::vector<NodeIndex> items;
    while (true) {
      // Items are full expressions, one level deeper. An item is parsed before any `)` is looked
      // for, so `IN ()` and a trailing comma both fail with "expected an operand".
      const NodeResult item = parse_or(depth + 1);
      if (!item) return item;
      items.push_back(*item);
      if (!at_punctuation(',')) break;
      consume();
    }
    if (!at_punctuation(')')) return fail(token().start, "expected ')' after IN operands");
    consume();
    return push(InListNode{negated, subject, std::move(items)}, start, anchor);
  }

  NodeResult parse_between(std::uint64_t depth, NodeIndex subject, bool negated,
                           std::uint64_t start, std::uint64_t anchor) {
    consume();  // BETWEEN
    // The bounds are parsed at the additive level so that AND is left for BETWEEN: `x BETWEEN 1
    // AND 2 AND y` becomes (x BETWEEN 1 AND 2) AND y.
    const NodeResult low = parse_additive(depth);
    if (!low) return low;
    if (!at_keyword("AND")) return fail(token().start, "expected AND in BETWEEN");
    consume();
    const NodeResult high = parse_additive(depth);
    if (!high) return high;
    return push(BetweenNode{negated, subject, *low, *high}, start, anchor);
  }

  NodeResult parse_like(std::uint64_t depth, NodeIndex subject, bool negated, std::uint64_t start,
                        std::uint64_t anchor) {
    consume();  // LIKE
    const NodeResult pattern = parse_additive(depth);
    if (!pattern) return pattern;
    std::optional<char32_t> escape;
    if (at_keyword("ESCAPE")) {
      consume();
      if (token().kind != ExpressionTokenKind::String) {
        return fail(token().start, "ESCAPE requires a string literal");
      }
      const std::uint64_t escape_start = token().start;
      const std::string value = string_token_value(text_of(token()));
      consume();
      // The first decoded character must cover all bytes of the value: `é` in two bytes passes,
      // `ab` stops after one of two bytes and fails. The empty test comes first so that nothing is
      // decoded from an empty value.
      const bool one_code_point = !value.empty() &&
                                  decode_utf8_char(value, 0).length == value.size() &&
                                  decode_utf8_char(value, 0).code_point != malformed_utf8;
      if (!one_code_point) {
        return fail_with(escape_start, expression_error::InvalidEscape{},
                         "ESCAPE requires exactly one code point");
      }
      escape = decode_utf8_char(value, 0).code_point;
      // The pattern's text is known at this point only when it is a bare string literal. The
      // failure points at the pattern, since the escape itself is valid.
      if (const auto* literal = std::get_if<StringNode>(&nodes_[*pattern].payload);
          literal != nullptr && has_dangling_escape(literal->value, *escape)) {
        return fail_with(span_start_of(*pattern), expression_error::InvalidEscape{},
                         "LIKE pattern has a dangling escape");
      }
    }
    return push(LikeNode{negated, escape, subject, *pattern}, start, anchor);
  }

  static bool has_dangling_escape(std::string_view pattern, char32_t escape) {
    bool pending = false;
    for (std::uint64_t at = 0; at < pattern.size();) {
      const DecodedChar decoded = decode_utf8_char(pattern, at);
      // An escape that is itself escaped does not start a new pair. With `!` as escape, `a!` ends
      // pending and is dangling, while `a!!` sets the flag and then clears it.
      pending = !pending && decoded.code_point == escape;
      at += decoded.length;
    }
    return pending;
  }

  NodeResult parse_additive(std::uint64_t depth) {
    // The depth is passed on unchanged, as operators on one level open no nesting; the growth of
    // the chain is measured in `push`.
    NodeResult left = parse_multiplicative(depth);
    while (left && (at_punctuation('+') || at_punctuation('-'))) {
      const auto op = at_punctuation('+') ? ExpressionArithmeticOperator::Add
                                          : ExpressionArithmeticOperator::Subtract;
      const std::uint64_t anchor = token().start;
      consume();
      const NodeResult right = parse_multiplicative(depth);
      if (!right) return right;
      left = push(ArithmeticNode{op, *left, *right}, span_start_of(*left), anchor);
    }
    return left;
  }

  NodeResult parse_multiplicative(std::uint64_t depth) {
    NodeResult left = parse_unary(depth);
    while (left && (at_punctuation('*') || at_punctuation('/'))) {
      const auto op = at_punctuation('*') ? ExpressionArithmeticOperator::Multiply
                                          : ExpressionArithmeticOperator::Divide;
      const std::uint64_t anchor = token().start;
      consume();
      const NodeResult right = parse_unary(depth);
      if (!right) return right;
      left = push(ArithmeticNode{op, *left, *right}, span_start_of(*left), anchor);
    }
    return left;
  }

  NodeResult parse_unary(std::uint64_t depth) {
    // Takes one sign at most. In `-+a` the plus reaches `parse_primary`, which refuses it as an
    // operand.
    if (!at_punctuation('+') && !at_punctuation('-')) return parse_primary(depth);
    const char sign = token().extra;
    const std::uint64_t start = token().start;
    consume();
    // The sign is folded into a literal that follows it, so the range check sees
    // -9223372036854775808 as one number. In `-(9223372036854775808)` the literal stands alone and
    // is out of range. A minus after an operand is taken by `parse_additive` first: `a - 5`
    // subtracts 5.
    if (token().kind == ExpressionTokenKind::Number) {
      const std::string_view digits = text_of(token());
      consume();
      std::string text(1, sign);
      text += digits;
      return push(NumberNode{holds_float_marker(digits), std::move(text)}, start, start);
    }
    const NodeResult operand = parse_primary(depth);
    if (!operand) return operand;
    return push(SignNode{sign == '-', *operand}, start, start);
  }

  NodeResult parse_primary(std::uint64_t depth) {
    const ExpressionToken current = token();
    switch (current.kind) {
      case ExpressionTokenKind::Word:
        return parse_word(depth);
      case ExpressionTokenKind::RecordStar:
        // A permitted record star is consumed in `parse_reduction`, so one that gets here is out
        // of place.
        return fail(current.start, record_star_message());
      case ExpressionTokenKind::Number: {
        const std::string_view text = text_of(current);
        consume();
        return push(NumberNode{holds_float_marker(text), std::string(text)}, current.start,
                    current.start);
      }
      case ExpressionTokenKind::String:
        consume();
        return push(StringNode{string_token_value(text_of(current))}, current.start, current.start);
      case ExpressionTokenKind::Punctuation:
        // Any other punctuation leaves the switch and ends in the common failure below.
        if (current.extra == '(') return parse_group(depth);
        break;
      case ExpressionTokenKind::Comparison:
      case ExpressionTokenKind::End:
        break;
    }
    return fail(current.start, "expected an operand");
  }

  NodeResult parse_group(std::uint64_t depth) {
    const std::uint64_t start = token().start;
    consume();
    const NodeResult inner = parse_or(depth + 1);
    if (!inner) return inner;
    if (!at_punctuation(')')) return fail(token().start, "expected ')' to close a group");
    consume();
    // Parentheses stay in the tree as a node of their own, so they add one to its depth and the
    // span covers both of them.
    return push(GroupNode{*inner}, start, start);
  }

  NodeResult parse_word(std::uint64_t depth) {
    const ExpressionToken word = token();
    // Truth values, NULL and the operator keywords are tested before names, so none of them can
    // serve as an identifier or a function name.
    if (at_keyword("TRUE") || at_keyword("FALSE")) {
      const bool value = at_keyword("TRUE");
      consume();
      return push(TruthNode{value}, word.start, word.start);
    }
    if (at_keyword("NULL")) {
      consume();
      return push(NullNode{}, word.start, word.start);
    }
    for (const std::string_view keyword : {"AND", "BETWEEN", "IN", "IS", "LIKE", "NOT", "OR"}) {
      if (at_keyword(keyword)) return fail(word.start, "expected an operand");
    }
    // DATE and DATETIME are special only directly before a string literal; otherwise they go on as
    // ordinary names, so a column called `date` can be read.
    if ((at_keyword("DATE") || at_keyword("DATETIME")) &&
        token_after().kind == ExpressionTokenKind::String) {
      return parse_temporal();
    }
    consume();
    // The node stores no name; it is the source text under the node's span.
    if (!at_punctuation('(')) return push(IdentifierNode{}, word.start, word.start);
    consume();
    const SourceSpan name{word.start, word.end};
    // A reducer's name counts only before `(`; alone, as in `sum + 1`, it is an identifier. Names
    // that are no reducer become calls without a check of the function or its argument count.
    if (const std::optional<Reducer> reducer = lookup_reducer(text_of(word))) {
      return parse_reduction(depth, *reducer, name);
    }
    return parse_call(depth, name);
  }

  NodeResult parse_temporal() {
    const ExpressionToken keyword = token();
    const bool is_datetime = at_keyword("DATETIME");
    // The caller has already seen that a string literal follows, so both tokens can be consumed
    // without a test.
    consume();
    const ExpressionToken literal = token();
    consume();
    std::string value = string_token_value(text_of(literal));
    // The text is parsed only to find out whether it is valid; the node keeps the text and not the
    // parsed value. A refusal is located at the literal, not at the keyword.
    const std::optional<DateTextError> refusal =
        is_datetime ? error_of(parse_iso_datetime(value)) : error_of(parse_iso_date(value));
    if (refusal) {
      return fail_with(literal.start,
                       expression_error::InvalidTemporal{
                           is_datetime ? TemporalKind::DateTime : TemporalKind::Date, *refusal},
                       is_datetime ? "invalid datetime literal" : "invalid date literal");
    }
    return push(TemporalNode{is_datetime, std::move(value)}, keyword.start, keyword.start);
  }

  template <typename Value>
  static std::optional<DateTextError> error_of(const std::expected<Value, DateTextError>& parsed) {
    if (parsed) return std::nullopt;
    return parsed.error();
  }

  NodeResult parse_reduction(std::uint64_t depth, Reducer reducer, SourceSpan name) {
    NodeResult argument;
    // The star is the one argument that bypasses the expression grammar, and only for reducers
    // that accept it.
    if (token().kind == ExpressionTokenKind::RecordStar) {
      if (!reducer_accepts_record_star(reducer)) return fail(token().start, record_star_message());
      const std::uint64_t star = token().start;
      consume();
      argument = push(RecordStarNode{}, star, star);
    } else {
      argument = parse_or(depth + 1);
    }
    if (!argument) return argument;
    // A second argument is caught here, as `SUM(a, b)` stops at the comma. An empty `SUM()` has
    // already failed in `parse_or` for want of an operand.
    if (!at_punctuation(')')) return fail(token().start, "a reducer takes exactly one argument");
    consume();
    return push(ReductionNode{reducer, name, *argument}, name.start, name.start);
  }

  NodeResult parse_call(std::uint64_t depth, SourceSpan name) {
    std::vector<NodeIndex> args;
    // Unlike an IN list, a call may be empty: `f()` gives a node without arguments. After a comma
    // another argument is required, so `f(a,)` fails.
    if (!at_punctuation(')')) {
      while (true) {
        const NodeResult arg = parse_or(depth + 1);
        if (!arg) return arg;
        args.push_back(*arg);
        if (!at_punctuation(',')) break;
        consume();
      }
    }
    if (!at_punctuation(')')) return fail(token().start, "expected ')' to close a call");
    consume();
    return push(CallNode{name, std::move(args)}, name.start, name.start);
  }

  std::string_view source_;
  std::vector<ExpressionToken> tokens_;
  // Index of the next unread token; it only moves forward, so no method can back up over a token
  // it consumed.
  std::size_t current_ = 0;
  std::vector<ExpressionNode> nodes_;
};

}  // namespace

// A lexer failure is returned before any parsing starts. The finished tree owns a copy of the
// text, from which names are later read by their spans, so the caller's text need not outlive the
// call for that.
std::expected<ExpressionTree, ExpressionPolicyViolation> parse_expression(std::string_view text) {
  QUELT_ASSIGN_OR_RETURN(std::vector<ExpressionToken> tokens, lex_expression(text));
  return Parser(text, std::move(tokens)).run();
}

}  // namespace quelt
