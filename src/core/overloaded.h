// A visitor made of one callable per alternative of a variant, so that a
// reader names the alternatives it handles instead of their positions:
//   std::visit(Overloaded{[](const Admit&) { ... }, [](const auto&) { ... }}, stage);
// A generic callable catches the alternatives that no other one names.
#pragma once

namespace quelt {

template <class... Callables>
struct Overloaded : Callables... {
  using Callables::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... Callables>
Overloaded(Callables...) -> Overloaded<Callables...>;

}  // namespace quelt
