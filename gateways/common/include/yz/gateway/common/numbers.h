// Number tests of the reply builders: which prices and amounts are written
// as 0, and how many decimal places a price tick has.
#pragma once

namespace yz::gateway {

// -1e-10 < x < 1e-10, both bounds strict; false for a value that is not a
// number.
bool IsNearZero(double x);
// Below -1e15, above 1e15, or not a number.
bool IsOutOfRange(double x);
// IsNearZero or IsOutOfRange: the builders write 0 in its place.
bool IsInvalidValue(double x);
// The decimal places of a price: 0 when the fraction of x is within 1e-10
// of an integer, else the first n of 1 to 5 for which the fraction times
// 10^n is, else 6.  0 for a value IsOutOfRange rejects.
int CountDecimals(double x);

}  // namespace yz::gateway
