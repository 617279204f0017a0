/*
 * A three-component value type with componentwise arithmetic, plus free functions for dot and
 * cross products, length, normalisation and componentwise minimum and maximum. Components start at
 * zero. Only float and double have a length overload, so only Vector3f and Vector3d can be
 * normalised. The static asserts fix the sizes the device copies depend on.
 */
#pragma once

#include <math.h>

#include <type_traits>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// Three components: points, directions and normals (Vector3f), volume resolutions (Vector3u).
// A plain aggregate so that it travels to the device byte for byte.
template <class T>
struct Vector3 {
    // Zero-initialised, so Vector3<T>{} is the origin that normalize returns for zero length.
    T x{}, y{}, z{};

    // Any index other than 0 or 1, including -1 or 3, reads z.
    ZDL_HOST_DEVICE T operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    // Both branches are lvalues, so the result is a reference: v[1] = 2 writes y.
    ZDL_HOST_DEVICE T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

    ZDL_HOST_DEVICE Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    ZDL_HOST_DEVICE Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    ZDL_HOST_DEVICE Vector3 operator-() const { return {-x, -y, -z}; }
    // Component-wise product; dot() is the scalar product.
    ZDL_HOST_DEVICE Vector3 operator*(const Vector3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    ZDL_HOST_DEVICE Vector3 operator*(T s) const { return {x * s, y * s, z * s}; }
    ZDL_HOST_DEVICE Vector3 operator/(T s) const { return {x / s, y / s, z / s}; }
    ZDL_HOST_DEVICE Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    ZDL_HOST_DEVICE Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    ZDL_HOST_DEVICE Vector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
    ZDL_HOST_DEVICE bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
    ZDL_HOST_DEVICE bool operator!=(const Vector3& o) const { return !(*this == o); }
};

using Vector3f = Vector3<float>;
using Vector3d = Vector3<double>;
using Vector3i = Vector3<int>;
using Vector3u = Vector3<unsigned int>;

// T is deduced from both arguments, so 2 * v does not compile for a Vector3f; write 2.0f * v.
template <class T>
ZDL_HOST_DEVICE inline Vector3<T> operator*(T s, const Vector3<T>& v)
{
    return v * s;
}

// Converts each component with a plain cast, e.g. a resolution to floats.
template <class U, class T>
ZDL_HOST_DEVICE inline Vector3<U> vectorCast(const Vector3<T>& v)
{
    // Float to integer truncates toward zero: {2.7, 3.2, 0.9} becomes {2, 3, 0}.
    return {static_cast<U>(v.x), static_cast<U>(v.y), static_cast<U>(v.z)};
}

template <class T>
ZDL_HOST_DEVICE inline T dot(const Vector3<T>& a, const Vector3<T>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
ZDL_HOST_DEVICE inline Vector3<T> cross(const Vector3<T>& a, const Vector3<T>& b)
{
    // Right-handed: cross({1, 0, 0}, {0, 1, 0}) is {0, 0, 1}.
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
ZDL_HOST_DEVICE inline T lengthSquared(const Vector3<T>& v)
{
    // The squared length avoids a square root when only comparing.
    return dot(v, v);
}

ZDL_HOST_DEVICE inline float length(const Vector3f& v)
{
    return sqrtf(lengthSquared(v));
}

ZDL_HOST_DEVICE inline double length(const Vector3d& v)
{
    return sqrt(lengthSquared(v));
}

// Unit vector in the same direction; the zero vector stays zero instead of becoming NaN.
template <class T>
ZDL_HOST_DEVICE inline Vector3<T> normalize(const Vector3<T>& v)
{
    // The squared length can underflow: {1e-23, 0, 0} gives 1e-46, which rounds to 0 in float, so
    // it comes back as the zero vector.
    const T len = length(v);
    return len == T(0) ? Vector3<T>{} : v / len;
}

template <class T>
ZDL_HOST_DEVICE inline Vector3<T> minimum(const Vector3<T>& a, const Vector3<T>& b)
{
    // A tie or a NaN in a takes b's component; a NaN in b is kept.
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}

template <class T>
ZDL_HOST_DEVICE inline Vector3<T> maximum(const Vector3<T>& a, const Vector3<T>& b)
{
    // As minimum: a tie or a NaN in a takes b's component.
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

static_assert(std::is_trivially_copyable_v<Vector3f> && sizeof(Vector3f) == 12);
static_assert(std::is_trivially_copyable_v<Vector3u> && sizeof(Vector3u) == 12);

}  // namespace ZendralAlgorithm
