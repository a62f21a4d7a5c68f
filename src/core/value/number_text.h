// The two texts of a double.
#pragma once

#include <string>

namespace quelt {

// The shortest decimal text that reads back as the same finite double, laid
// out for JSON: "2.0", "12.34", "0.001234", "1e30", "1.234e33", "-0.0".
// A non-finite value is the internal error "finite runtime float".
std::string shortest_float_text(double value);

// The same digits in plain positional notation, never with an exponent and
// without a trailing ".0": "1", "0.00000015", "-0".
std::string format_float_shortest(double value);

}  // namespace quelt
