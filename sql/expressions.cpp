// Expression items, the postfix tree builder and operator semantics.
#include "sql/expressions.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "common/text.h"
#include "sql/row.h"
#include "sql/sql_exception.h"

namespace hub {

// Reads a leading decimal integer: it skips whitespace (space and '\t' through '\r'), takes one
// optional sign, then reads digits up to the first non-digit, and clamps the result to the int32
// range. "  -12abc" gives -12, "abc" and "" give 0, and "99999999999" gives INT32_MAX.
int32_t ReadDecimalInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The value is kept in 64 bits with a cap of 2147483648, so value * 10 + 9 can never overflow,
  // however many digits follow.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // saturate, keep reading digits
  }
  // The cap equals the magnitude of INT32_MIN, so "-2147483648" and any longer negative number
  // both end at INT32_MIN.
  if (negative) return static_cast<int32_t>(-value < INT32_MIN ? INT32_MIN : -value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// A plain item used as a condition is true when its text reads as a nonzero integer, so "0", "abc"
// and "" are false.
int32_t CExpItem::Evaluate(CRow& row) { return GetInteger(row); }
std::string CExpItem::GetText(CRow& /*row*/) { return text_; }
int32_t CExpItem::GetInteger(CRow& /*row*/) { return ReadDecimalInteger(text_); }
std::string CExpItem::GetSqlText() const { return text_; }
std::string CExpItem::GetFoldedText(CRow& row) { return FoldCase(GetText(row)); }

// A field's text_ is a column name that is looked up in the row, not a value.
std::string CExpField::GetText(CRow& row) { return row.GetValue(text_); }
int32_t CExpField::GetInteger(CRow& row) { return row.GetIntegerValue(text_); }

namespace {
// A quoted literal's text: a doubled quote inside stands for one, which is how
// a search term with a quote in it is written.
std::string Unquote(std::string_view text) {
  // Anything not wrapped in a pair of single quotes, including a lone "'", is kept as it stands;
  // "'it''s'" becomes "it's".
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::string(text);
  return ReplaceAll(text.substr(1, text.size() - 2), "''", "'");
}
}  // namespace

// The base is initialised before the members, so integer_ and folded_ are computed from the
// already unquoted text: "'42'" stores text "42" and integer 42.
CExpLiteral::CExpLiteral(std::string_view text)
    : CExpItem(kExpLiteral, Unquote(text)), integer_(ReadDecimalInteger(text_)), folded_(FoldCase(text_)) {}

namespace {

struct OpName {
  int32_t kind;
  std::string_view text;
  CExpBinOp::Op op;
};

// Comparison texts are matched whole here; the first-character rule picks the
// same operator for every text the parser writes. "!=" is inequality.
constexpr std::array<OpName, 13> kOps = {{
    {kExpComparison, "=", CExpBinOp::Op::Equal},
    {kExpComparison, "<>", CExpBinOp::Op::NotEqual},
    {kExpComparison, "!=", CExpBinOp::Op::NotEqual},
    {kExpComparison, "?", CExpBinOp::Op::Contains},
    {kExpComparison, "#", CExpBinOp::Op::NotContains},
    {kExpComparison, "<", CExpBinOp::Op::Less},
    {kExpComparison, "<=", CExpBinOp::Op::LessEqual},
    {kExpComparison, ">", CExpBinOp::Op::Greater},
    {kExpComparison, ">=", CExpBinOp::Op::GreaterEqual},
    {kExpArithmetic, "+", CExpBinOp::Op::Add},
    {kExpArithmetic, "-", CExpBinOp::Op::Subtract},
    {kExpArithmetic, "*", CExpBinOp::Op::Multiply},
    {kExpArithmetic, "/", CExpBinOp::Op::Divide},
}};

// Chooses the operator from the node kind and its normalised text; an empty text, or one that fits
// no entry of its kind, gives None. Logical operators go by first letter only, so "and" and "or"
// (lowercased by BuildExpression) become And and Or.
CExpBinOp::Op ClassifyOperator(int32_t kind, std::string_view text) {
  if (text.empty()) return CExpBinOp::Op::None;
  char c = text.front();
  switch (kind) {
    case kExpLogical:
      return c == 'a' ? CExpBinOp::Op::And : c == 'o' ? CExpBinOp::Op::Or : CExpBinOp::Op::None;
    case kExpArithmetic:
      for (const OpName& o : kOps) {
        // Each arithmetic text is one character, so the first character decides: "+" is Add and
        // "/" is Divide.
        if (o.kind == kind && o.text.front() == c) return o.op;
      }
      return CExpBinOp::Op::None;
    case kExpComparison: {
      // Recognised by the first character; "<" and ">" look at the whole text.
      if (c == '<') return text == "<=" ? CExpBinOp::Op::LessEqual : text == "<>" ? CExpBinOp::Op::NotEqual : CExpBinOp::Op::Less;
      if (c == '>') return text == ">=" ? CExpBinOp::Op::GreaterEqual : CExpBinOp::Op::Greater;
      if (text == "!=") return CExpBinOp::Op::NotEqual;
      for (const OpName& o : kOps) {
        // Only single-character entries are tried here, so a longer text falls to its first
        // character: "=>" is Equal, while a lone "!" is None.
        if (o.kind == kind && o.text.size() == 1 && o.text.front() == c) return o.op;
      }
      return CExpBinOp::Op::None;
    }
    default:
      return CExpBinOp::Op::None;
  }
}

}  // namespace

// kind_ and text_ belong to the base, which is built first, so op_ can be classified from them.
// chainsLeft_ marks a node whose left child continues the same left-associative chain. Any two
// known arithmetic operators chain, so "a - b + c" does. Logical nodes chain only with the same
// operator, so "(a and b) or c" does not. The flag is set only when left_ is a CExpBinOp, which
// Spine and GetSqlText rely on for their casts.
CExpBinOp::CExpBinOp(int32_t kind, std::string text, std::unique_ptr<CExpItem> left, std::unique_ptr<CExpItem> right)
    : CExpItem(kind, std::move(text)),
      left_(std::move(left)),
      right_(std::move(right)),
      op_(ClassifyOperator(kind_, text_)) {
  if (auto* inner = dynamic_cast<CExpBinOp*>(left_.get())) {
    bool arithmetic = kind_ == kExpArithmetic && inner->kind_ == kExpArithmetic && op_ != Op::None && inner->op_ != Op::None;
    bool logical = (op_ == Op::And || op_ == Op::Or) && inner->op_ == op_;
    chainsLeft_ = arithmetic || logical;
  }
}

// Each node's children are moved out before it dies, so every nested destructor finds empty
// children. A long spine is therefore torn down in a loop rather than by recursion as deep as the
// tree.
CExpBinOp::~CExpBinOp() {
  std::vector<std::unique_ptr<CExpItem>> pending;
  pending.push_back(std::move(left_));
  pending.push_back(std::move(right_));
  while (!pending.empty()) {
    std::unique_ptr<CExpItem> item = std::move(pending.back());
    pending.pop_back();
    if (auto* op = dynamic_cast<CExpBinOp*>(item.get())) {
      pending.push_back(std::move(op->left_));
      pending.push_back(std::move(op->right_));
    }
  }
}

// The chain runs from this node down through each chaining left child and ends at the innermost
// node, whose left_ is the chain's first operand; for ((a - b) + c) * d it is [*, +, -]. It is
// filled on first use and never refreshed, so the tree must not change afterwards.
const std::vector<CExpBinOp*>& CExpBinOp::Spine() {
  if (spine_.empty()) {
    for (CExpBinOp* node = this;; node = static_cast<CExpBinOp*>(node->left_.get())) {
      spine_.push_back(node);
      if (!node->chainsLeft_) break;
    }
  }
  return spine_;
}

int32_t CExpBinOp::Evaluate(CRow& row) {
  switch (op_) {
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
      return GetInteger(row);
    case Op::And:
    case Op::Or: {
      // With And, a false term decides the result; with Or, a true one does.
      const int32_t decided = op_ == Op::And ? 0 : 1;  // the value that ends the chain early
      if (!chainsLeft_) {
        // Results are always 0 or 1, and the right side is evaluated only when the left does not
        // decide.
        if ((left_->Evaluate(row) != 0) == (decided != 0)) return decided;
        return (right_->Evaluate(row) != 0) == (decided != 0) ? decided : 1 - decided;
      }
      // The chain's terms in order, innermost (leftmost) first.
      const std::vector<CExpBinOp*>& nodes = Spine();
      // Terms run in source order: first the chain's first operand, then each node's right operand
      // from the innermost (last index) outward. For "a and b and c" the order is a, b, c,
      // stopping at the first false term. i-- > 0 counts down to 0 without wrapping the unsigned
      // index.
      if ((nodes.back()->left_->Evaluate(row) != 0) == (decided != 0)) return decided;
      for (size_t i = nodes.size(); i-- > 0;) {
        if ((nodes[i]->right_->Evaluate(row) != 0) == (decided != 0)) return decided;
      }
      // When no term decides, And of all-true terms gives 1 and Or of all-false terms gives 0.
      return 1 - decided;
    }
    case Op::Equal:
      return CompareOperands(*left_, *right_, row, false);
    case Op::NotEqual:
      // CompareOperands returns only 0 or 1, so subtracting from 1 negates it.
      return 1 - CompareOperands(*left_, *right_, row, false);
    case Op::Contains:
      return CompareOperands(*left_, *right_, row, true);
    case Op::NotContains:
      return 1 - CompareOperands(*left_, *right_, row, true);
    case Op::Less:
      // Ordering compares the operands' integer values, not their texts, so for plain items '10' >
      // '9' is 1 and 'abc' compares as 0.
      return left_->GetInteger(row) < right_->GetInteger(row) ? 1 : 0;
    case Op::LessEqual:
      return left_->GetInteger(row) <= right_->GetInteger(row) ? 1 : 0;
    case Op::Greater:
      return left_->GetInteger(row) > right_->GetInteger(row) ? 1 : 0;
    case Op::GreaterEqual:
      return left_->GetInteger(row) >= right_->GetInteger(row) ? 1 : 0;
    case Op::None:
      break;
  }
  // Op::None, an unrecognised operator, evaluates as false.
  return 0;
}

namespace {

// 32-bit arithmetic that wraps, done unsigned so it is defined.
int32_t Apply(CExpBinOp::Op op, uint32_t a, uint32_t b) {
  using Op = CExpBinOp::Op;
  // Unsigned addition, subtraction and multiplication wrap modulo 2^32, so INT32_MAX + 1 comes
  // back as INT32_MIN.
  switch (op) {
    case Op::Add:
      return static_cast<int32_t>(a + b);
    case Op::Subtract:
      return static_cast<int32_t>(a - b);
    case Op::Multiply:
      return static_cast<int32_t>(a * b);
    case Op::Divide: {
      int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
      if (y == 0) return 0;                      // x / 0 is 0, not a trap
      if (y == -1) return static_cast<int32_t>(0u - a);  // INT_MIN / -1 wraps
      // Signed division truncates toward zero: -7 / 2 is -3.
      return x / y;
    }
    default:
      return 0;
  }
}

}  // namespace

// Comparison and logical nodes give their 0-or-1 truth value. Evaluate sends arithmetic nodes back
// here, so the two methods never loop.
int32_t CExpBinOp::GetInteger(CRow& row) {
  if (kind_ != kExpArithmetic) return Evaluate(row);
  if (op_ == Op::None) return 0;  // an unknown arithmetic operator has the value 0
  if (!chainsLeft_) {
    uint32_t a = static_cast<uint32_t>(left_->GetInteger(row));
    return Apply(op_, a, static_cast<uint32_t>(right_->GetInteger(row)));
  }
  // A chain is folded left to right from its first operand: for "10 - 3 + 2" the spine is [+, -],
  // giving 10 - 3 = 7 and then 7 + 2 = 9.
  const std::vector<CExpBinOp*>& nodes = Spine();
  uint32_t value = static_cast<uint32_t>(nodes.back()->left_->GetInteger(row));
  for (size_t i = nodes.size(); i-- > 0;) {
    value = static_cast<uint32_t>(Apply(nodes[i]->op_, value, static_cast<uint32_t>(nodes[i]->right_->GetInteger(row))));
  }
  return static_cast<int32_t>(value);
}

// Any operator's text is the decimal form of its integer value, which is "0" or "1" for
// conditions.
std::string CExpBinOp::GetText(CRow& row) { return std::to_string(GetInteger(row)); }

// Writes a chain as flat infix text, with single spaces around each operator text, e.g. "a - b +
// c". The chain is walked here without the Spine cache because the method is const; operands
// outside the chain recurse.
std::string CExpBinOp::GetSqlText() const {
  std::vector<const CExpBinOp*> nodes;
  for (const CExpBinOp* node = this;; node = static_cast<const CExpBinOp*>(node->left_.get())) {
    nodes.push_back(node);
    if (!node->chainsLeft_) break;
  }
  std::string text = nodes.back()->left_->GetSqlText();
  for (size_t i = nodes.size(); i-- > 0;) text += " " + nodes[i]->text_ + " " + nodes[i]->right_->GetSqlText();
  return text;
}

namespace {

// Whether `needle` (already folded) occurs in `text` once folded. ASCII texts,
// the common case, are searched in place without building a folded copy.
bool ContainsFolded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  // A byte of 0x80 or above means non-ASCII text, which goes through the full FoldCase. Otherwise
  // only 'A' to 'Z' need lowering, matched against the needle byte by byte.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return FoldCase(text).find(needle) != std::string::npos;
  }
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

// Containment searches only when the left operand is a field: its text must hold the right
// operand's folded text anywhere, so a field holding "New York" contains 'york'. Equality, and
// containment whose left side is not a field, compare the whole texts ignoring case.
int32_t CompareOperands(CExpItem& left, CExpItem& right, CRow& row, bool containment) {
  if (containment && left.kind() == kExpField) {
    std::string haystack = left.GetText(row);
    std::string needle = right.GetFoldedText(row);
    return ContainsFolded(haystack, needle) ? 1 : 0;
  }
  return EqualsNoCase(left.GetText(row), right.GetText(row)) ? 1 : 0;
}

// Builds a tree on a stack from nodes in postfix order; each entry carries the depth of its
// subtree, counted the way evaluation recurses. The top entry is the result and any entries below
// it are dropped; an empty list gives nullptr.
std::unique_ptr<CExpItem> BuildExpression(const platform::SqlNodeList& nodes) {
  struct Entry {
    std::unique_ptr<CExpItem> item;
    int depth;
  };
  std::vector<Entry> stack;
  for (const platform::SqlNode& node : nodes) {
    switch (node.kind) {
      case platform::kSqlNodeSelectStar:
        stack.push_back({std::make_unique<CExpSelectStar>(), 1});
        break;
      case platform::kSqlNodeColumn:
        stack.push_back({std::make_unique<CExpField>(node.text), 1});
        break;
      case platform::kSqlNodeLiteral:
        stack.push_back({std::make_unique<CExpLiteral>(node.text), 1});
        break;
      case platform::kSqlNodeNull:
        stack.push_back({std::make_unique<CExpNull>(), 1});
        break;
      case platform::kSqlNodeArithmetic:
      case platform::kSqlNodeLogical:
      case platform::kSqlNodeComparison: {
        std::string text;
        for (char c : node.text) {
          // Spaces are dropped and ASCII letters lowered, so "AND" becomes "and" and "< =" becomes
          // "<=", the forms ClassifyOperator tests.
          if (c != ' ') text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (stack.size() < 2) throw CKestroSQLExpressionStackUnderflowException(text);
        // The right operand is on top, so "a b -" pops b, then a, and builds a - b.
        Entry right = std::move(stack.back());
        stack.pop_back();
        Entry left = std::move(stack.back());
        stack.pop_back();
        // node.kind is passed through unchanged as the item kind that ClassifyOperator switches
        // on.
        auto op = std::make_unique<CExpBinOp>(node.kind, text, std::move(left.item), std::move(right.item));
        // A chaining node stays at its left operand's depth, since Evaluate, GetInteger and
        // GetSqlText walk a chain in a loop; every other child adds one. So "a + b + c + ..."
        // stays at depth 2 however long it is, while each right-nested operator adds a level.
        int depth = std::max(op->chainsLeft() ? left.depth : left.depth + 1, right.depth + 1);
        if (depth > kMaxExpressionDepth) throw CKestroSQLExpressionTooDeepException(text, depth);
        stack.push_back({std::move(op), depth});
        break;
      }
      default:
        break;  // kinds the engine does not use add nothing
    }
  }
  if (stack.empty()) return nullptr;
  return std::move(stack.back().item);
}

}  // namespace hub
