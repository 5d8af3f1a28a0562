// One visitor made of a lambda per alternative: `std::visit(Overloaded{...}, v)` fails to compile
// when an alternative is left out.
#pragma once

namespace service::base {

template <class... Lambdas>
struct Overloaded : Lambdas... {
    using Lambdas::operator()...;
};
template <class... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

}  // namespace service::base
