/*
 * A row-major 4 x 4 float matrix with exact equality, a row-wise builder, product, transpose and a
 * full-pivoting Gauss-Jordan inverse, all value functions callable on host and device with no
 * state kept between calls. inverse returns the identity on failure, so a caller that must tell a
 * singular matrix from one whose inverse is the identity passes the invertible flag.
 */
#pragma once

#include <math.h>

#include <type_traits>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// A row-major 4 x 4 float matrix, identity when default-constructed.
struct Matrix4x4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    // Exact float comparison: -0 equals 0, and a NaN entry makes a matrix unequal even to itself.
    ZDL_HOST_DEVICE bool operator==(const Matrix4x4& o) const
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (m[i][j] != o.m[i][j])
                    return false;
        return true;
    }
    ZDL_HOST_DEVICE bool operator!=(const Matrix4x4& o) const { return !(*this == o); }

    ZDL_HOST_DEVICE static Matrix4x4 fromRows(float t00, float t01, float t02, float t03, float t10, float t11,
                                              float t12, float t13, float t20, float t21, float t22, float t23,
                                              float t30, float t31, float t32, float t33)
    {
        Matrix4x4 r;
        const float v[16] = {t00, t01, t02, t03, t10, t11, t12, t13, t20, t21, t22, t23, t30, t31, t32, t33};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[i][j] = v[4 * i + j];
        return r;
    }
};

ZDL_HOST_DEVICE inline Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b)
{
    Matrix4x4 r;
    // Entry (i, j) is row i of a dotted with column j of b, so for a column vector v, multiply(a,
    // b) times v equals a times (b times v).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

ZDL_HOST_DEVICE inline Matrix4x4 transpose(const Matrix4x4& a)
{
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[j][i];
    return r;
}

// Gauss-Jordan elimination with full pivoting: each step takes the largest magnitude
// among the rows and columns not used yet. A singular matrix (zero pivot, a column
// chosen twice, or no usable pivot at all, e.g. NaN entries) gives the identity and
// *invertible = false.
ZDL_HOST_DEVICE inline Matrix4x4 inverse(const Matrix4x4& a, bool* invertible = nullptr)
{
    int indxc[4], indxr[4];
    // ipiv[k] counts how often column k has served as the pivot column; a second use means the
    // matrix is singular.
    int ipiv[4] = {0, 0, 0, 0};
    Matrix4x4 r = a;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        int irow = -1, icol = -1;
        float big = 0.0f;
        for (int j = 0; j < 4 && ok; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < 4; ++k) {
                if (ipiv[k] == 0) {
                    const float v = fabsf(r.m[j][k]);
                    // With >= a zero entry can still be chosen, so an all-zero remaining block
                    // yields a pivot that the zero test below rejects; NaN never passes, leaving
                    // icol at -1 when every candidate is NaN.
                    if (v >= big) {
                        big = v;
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    ok = false;
                    break;
                }
            }
        }
        if (!ok || icol < 0) {
            ok = false;
            break;
        }
        if (++ipiv[icol] > 1 || r.m[irow][icol] == 0.0f) {
            ok = false;
            break;
        }
        // Swaps rows to bring the pivot onto the diagonal; indxr and indxc record the swap so it
        // can be undone on the columns at the end.
        if (irow != icol) {
            for (int k = 0; k < 4; ++k) {
                const float t = r.m[irow][k];
                r.m[irow][k] = r.m[icol][k];
                r.m[icol][k] = t;
            }
        }
        indxr[i] = irow;
        indxc[i] = icol;

        const float pivinv = 1.0f / r.m[icol][icol];
        // Setting the diagonal to 1 before scaling leaves pivinv there, which is the inverse's
        // entry, so the inverse is built in r's own storage.
        r.m[icol][icol] = 1.0f;
        for (int k = 0; k < 4; ++k)
            r.m[icol][k] *= pivinv;
        for (int j = 0; j < 4; ++j) {
            if (j == icol)
                continue;
            const float save = r.m[j][icol];
            // Zeroing this entry before the subtraction likewise leaves -save * pivinv in it.
            r.m[j][icol] = 0.0f;
            for (int k = 0; k < 4; ++k)
                r.m[j][k] -= r.m[icol][k] * save;
        }
    }
    if (!ok) {
        if (invertible)
            *invertible = false;
        return Matrix4x4{};
    }
    // Undo the row swaps as column swaps, last first.
    for (int j = 3; j >= 0; --j) {
        if (indxr[j] != indxc[j]) {
            for (int k = 0; k < 4; ++k) {
                const float t = r.m[k][indxr[j]];
                r.m[k][indxr[j]] = r.m[k][indxc[j]];
                r.m[k][indxc[j]] = t;
            }
        }
    }
    if (invertible)
        *invertible = true;
    return r;
}

// Guarantees sixteen packed floats that memcpy may copy.
static_assert(std::is_trivially_copyable_v<Matrix4x4> && sizeof(Matrix4x4) == 64);

}  // namespace ZendralAlgorithm
