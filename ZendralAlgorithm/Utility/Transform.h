#pragma once

#include <math.h>

#include <iosfwd>
#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Matrix4x4.h"
#include "Utility/Ray.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// Degrees to radians, with the precision every placement in the system has always used.
constexpr float kDegreesToRadians = 0.017453292f;

// A 4 x 4 transform with its inverse. `valid` is false when mInv is not a true inverse
// (built from a singular matrix, or composed from such a transform).
struct Transform {
    Matrix4x4 m;
    Matrix4x4 mInv;
    bool valid = true;

    // Inverts the matrix by Gauss-Jordan elimination; a singular one gives the identity inverse and valid false.
    ZDL_HOST_DEVICE static Transform fromMatrix(const Matrix4x4& matrix)
    {
        Transform t;
        t.m = matrix;
        t.mInv = inverse(matrix, &t.valid);
        return t;
    }
    ZDL_HOST_DEVICE static Transform fromMatrices(const Matrix4x4& matrix, const Matrix4x4& matrixInverse)
    {
        Transform t;
        t.m = matrix;
        t.mInv = matrixInverse;
        return t;
    }

    // this · b: b applies first.
    ZDL_HOST_DEVICE Transform operator*(const Transform& b) const
    {
        Transform t;
        t.m = multiply(m, b.m);
        t.mInv = multiply(b.mInv, mInv);
        t.valid = valid && b.valid;
        return t;
    }

    // The full matrix, divided by the homogeneous coordinate unless it is exactly 1.
    ZDL_HOST_DEVICE Vector3f transformPoint(const Vector3f& p) const
    {
        const float xp = m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3];
        const float yp = m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3];
        const float zp = m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3];
        const float wp = m.m[3][0] * p.x + m.m[3][1] * p.y + m.m[3][2] * p.z + m.m[3][3];
        if (wp == 1.0f)
            return {xp, yp, zp};
        return Vector3f{xp, yp, zp} / wp;
    }

    // The upper 3 x 3 part only: no translation, no normalisation.
    ZDL_HOST_DEVICE Vector3f transformVector(const Vector3f& v) const
    {
        return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
                m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
                m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
    }

    // A surface normal: by the transpose of the inverse's upper 3 x 3 part, not renormalised.
    ZDL_HOST_DEVICE Vector3f transformNormal(const Vector3f& n) const
    {
        return {mInv.m[0][0] * n.x + mInv.m[1][0] * n.y + mInv.m[2][0] * n.z,
                mInv.m[0][1] * n.x + mInv.m[1][1] * n.y + mInv.m[2][1] * n.z,
                mInv.m[0][2] * n.x + mInv.m[1][2] * n.y + mInv.m[2][2] * n.z};
    }

    // Origin as a point, direction as a vector; the interval is kept.
    ZDL_HOST_DEVICE Ray transformRay(const Ray& r) const
    {
        Ray out = r;
        out.origin = transformPoint(r.origin);
        out.direction = transformVector(r.direction);
        return out;
    }

    ZDL_HOST_DEVICE bool operator==(const Transform& o) const { return m == o.m && mInv == o.mInv && valid == o.valid; }
    ZDL_HOST_DEVICE bool operator!=(const Transform& o) const { return !(*this == o); }
};

// The matrices swapped.
ZDL_HOST_DEVICE inline Transform inverse(const Transform& t)
{
    Transform r;
    r.m = t.mInv;
    r.mInv = t.m;
    r.valid = t.valid;
    return r;
}

ZDL_HOST_DEVICE inline Transform Translate(float x, float y, float z)
{
    return Transform::fromMatrices(Matrix4x4::fromRows(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1),
                                   Matrix4x4::fromRows(1, 0, 0, -x, 0, 1, 0, -y, 0, 0, 1, -z, 0, 0, 0, 1));
}

ZDL_HOST_DEVICE inline Transform Translate(const Vector3f& d)
{
    return Translate(d.x, d.y, d.z);
}

ZDL_HOST_DEVICE inline Transform Scaling(float x, float y, float z)
{
    return Transform::fromMatrices(Matrix4x4::fromRows(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1),
                                   Matrix4x4::fromRows(1 / x, 0, 0, 0, 0, 1 / y, 0, 0, 0, 0, 1 / z, 0, 0, 0, 0, 1));
}

// Rotation about the x axis by an angle in degrees.
ZDL_HOST_DEVICE inline Transform RotateX(float degrees)
{
    const float theta = degrees * kDegreesToRadians;
    const float c = cosf(theta), s = sinf(theta);
    const Matrix4x4 r = Matrix4x4::fromRows(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
    return Transform::fromMatrices(r, transpose(r));
}

// Rotation about the y axis by an angle in degrees.
ZDL_HOST_DEVICE inline Transform RotateY(float degrees)
{
    const float theta = degrees * kDegreesToRadians;
    const float c = cosf(theta), s = sinf(theta);
    const Matrix4x4 r = Matrix4x4::fromRows(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
    return Transform::fromMatrices(r, transpose(r));
}

// Perspective projection with a vertical field of view in degrees: camera z in
// [n, f] maps to screen z in [0, 1] after the homogeneous divide.
ZDL_HOST_DEVICE inline Transform Perspective(float fovDegrees, float n, float f)
{
    const Matrix4x4 persp =
        Matrix4x4::fromRows(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, f / (f - n), -f * n / (f - n), 0, 0, 1, 0);
    const float invTan = 1.0f / tanf(fovDegrees * kDegreesToRadians / 2.0f);
    return Scaling(invTan, invTan, 1) * Transform::fromMatrix(persp);
}

// Orthographic projection: z in [zNear, zFar] maps to [0, 1].
ZDL_HOST_DEVICE inline Transform Orthographic(float zNear, float zFar)
{
    return Scaling(1, 1, 1 / (zFar - zNear)) * Translate(0, 0, -zNear);
}

// For test and diagnostic output.
std::ostream& operator<<(std::ostream& os, const Matrix4x4& matrix);
std::ostream& operator<<(std::ostream& os, const Transform& transform);
std::ostream& operator<<(std::ostream& os, const Vector3f& v);

static_assert(std::is_trivially_copyable_v<Transform>);

}  // namespace ZendralAlgorithm
