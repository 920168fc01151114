/*
 * Arithmetic on plane points passed by value: sum, difference, left scaling, dot product, cross
 * product as a signed parallelogram area, and length.
 */
#pragma once
// A point (or vector) of the Euclidean plane.
#include <cmath>

namespace kestrin::dec {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

inline Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
inline Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
inline Point2 operator*(double s, Point2 a) { return {s * a.x, s * a.y}; }
inline double dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
// std::hypot avoids the overflow that squaring coordinates near 1e200 would cause.
inline double norm(Point2 a) { return std::hypot(a.x, a.y); }

}  // namespace kestrin::dec
