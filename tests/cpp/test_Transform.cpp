/*
 * Exercises Transform, which holds a 4x4 matrix m, its inverse mInv and a valid flag. The tests
 * check that the builders Translate, Scaling, RotateX, RotateY, Perspective and Orthographic fill
 * both matrices. They check that composing and inverting keep the pair consistent, and that
 * fromMatrix inverts general matrices with pivoting or falls back to identity with valid false.
 * Point mapping divides by the homogeneous coordinate, while vector mapping drops translation.
 * Rays keep their parameter interval. Three local helpers compare vectors and matrices within a
 * tolerance and build matrices from row-major lists, and a last test covers the Vector3 helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Utility/Transform.h"

using namespace ZendralAlgorithm;

namespace {

// Compares axis by axis so a failure names the component that is off, with both vectors streamed
// into the message. The default tolerance of 1e-5 suits unit-scale values; callers pass a looser
// one for projections and 0 where the result must be exact.
void expectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << actual << " vs " << expected;
}

// Checks all 16 entries against the identity, 1 on the diagonal and 0 elsewhere. It is used both
// on products m * mInv and on matrices that should already be the identity, such as a full turn.
void expectIdentity(const Matrix4x4& matrix, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(matrix.m[i][j], i == j ? 1.0f : 0.0f, tolerance) << matrix << " at " << i << ", " << j;
}

// Fills the matrix row-major, so the fourth value lands in m[0][3], the x translation column, and
// the fifth in m[1][0]. The list must hold at least 16 values, because the iterator is advanced 16
// times with no bound check.
Matrix4x4 rows(std::initializer_list<float> values)
{
    Matrix4x4 r;
    auto it = values.begin();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = *it++;
    return r;
}

}  // namespace

// Matrix4x4{} serves as the identity throughout these tests, so a default Transform must hold
// identity in both matrices and be marked valid.
TEST(Transform, DefaultIsIdentityAndValid)
{
    const Transform t;
    EXPECT_EQ(t.m, Matrix4x4{});
    EXPECT_EQ(t.mInv, Matrix4x4{});
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.transformPoint({1, 2, 3}), (Vector3f{1, 2, 3}));
}

TEST(Transform, BasicTransformsCarryExactInverses)
{
    // Translation sits in the last column, and its inverse only negates the offsets, so the
    // expected inverse is written out exactly rather than computed.
    const Transform t = Translate(1, -2, 3);
    EXPECT_EQ(t.m, rows({1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1}));
    EXPECT_EQ(t.mInv, rows({1, 0, 0, -1, 0, 1, 0, 2, 0, 0, 1, -3, 0, 0, 0, 1}));
    EXPECT_TRUE(t.valid);

    // The inverse holds the reciprocals 1/2, 1/4 and 1/-0.5 = -2, all exact in float, which is why
    // exact equality can be demanded.
    const Transform s = Scaling(2, 4, -0.5f);
    EXPECT_EQ(s.m, rows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1}));
    EXPECT_EQ(s.mInv, rows({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(s.valid);

    // The inverse of a transform swaps its matrices.
    const Transform i = inverse(s);
    EXPECT_EQ(i.m, s.mInv);
    EXPECT_EQ(i.mInv, s.m);
}

TEST(Transform, ComposeAppliesTheRightOperandFirst)
{
    const Transform a = Translate(1, 2, 3);
    const Transform b = Scaling(2, 3, 4);
    // m must be the plain product, and mInv the reversed product of the inverses, since (AB)^-1 =
    // B^-1 A^-1.
    const Transform ab = a * b;
    EXPECT_EQ(ab.m, multiply(a.m, b.m));
    EXPECT_EQ(ab.mInv, multiply(b.mInv, a.mInv));
    EXPECT_TRUE(ab.valid);
    // Scaled first, then moved.
    EXPECT_EQ(ab.transformPoint({1, 1, 1}), (Vector3f{3, 5, 7}));
    // With the order swapped, the translation comes first: (1,1,1) becomes (2,3,4), and scaling by
    // (2,3,4) then gives (4,9,16).
    EXPECT_EQ((b * a).transformPoint({1, 1, 1}), (Vector3f{4, 9, 16}));
    // The inverse of the composite undoes scale-then-move, bringing (3,5,7) back to (1,1,1).
    EXPECT_EQ(inverse(ab).transformPoint({3, 5, 7}), (Vector3f{1, 1, 1}));
}

TEST(Transform, RotationsTakeDegrees)
{
    // This is the degree-to-radian factor pi/180 in float. Exact equality below holds only if
    // RotateX and RotateY compute the same float angle and the same cosf and sinf values.
    const float theta = 90.0f * 0.017453292f;
    const Transform rx = RotateX(90);
    EXPECT_EQ(rx.m, rows({1, 0, 0, 0, 0, cosf(theta), -sinf(theta), 0, 0, sinf(theta), cosf(theta), 0, 0, 0, 0, 1}));
    // A rotation matrix is orthogonal, so its inverse is its transpose, and the exact comparison
    // requires mInv to be that transpose bit for bit.
    EXPECT_EQ(rx.mInv, transpose(rx.m));
    EXPECT_TRUE(rx.valid);
    const Transform ry = RotateY(90);
    EXPECT_EQ(ry.m, rows({cosf(theta), 0, sinf(theta), 0, 0, 1, 0, 0, -sinf(theta), 0, cosf(theta), 0, 0, 0, 0, 1}));
    EXPECT_EQ(ry.mInv, transpose(ry.m));

    // Right-handed quarter turns: x turns y into z, y turns z into x.
    expectNear(rx.transformVector({0, 1, 0}), {0, 0, 1});
    expectNear(ry.transformVector({0, 0, 1}), {1, 0, 0});
    // For -45 degrees, +z maps to y' = -sin(-45) = sqrt(0.5) and z' = cos(-45) = sqrt(0.5).
    expectNear(RotateX(-45).transformVector({0, 0, 1}), {0, std::sqrt(0.5f), std::sqrt(0.5f)});
    // A half turn about y negates x and z and leaves y alone.
    expectNear(RotateY(180).transformPoint({1, 2, 3}), {-1, 2, -3});
    // At 33 degrees the entries are not exact, so the product with the stored inverse is only
    // compared within 1e-6.
    expectIdentity(multiply(RotateX(33).m, RotateX(33).mInv), 1e-6f);
    // After a full turn, cos is only near 1 and sin only near 0, hence the tolerance.
    expectIdentity(RotateY(360).m, 1e-6f);
}

TEST(Transform, InverseNeedsPivoting)
{
    // Zeros on the diagonal: elimination without row and column exchanges fails here.
    const std::vector<Matrix4x4> matrices = {
        rows({0, 2, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 5, 1}),
        rows({0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}),
        // A tiny leading pivot that a naive elimination would divide by.
        rows({1e-9f, 1, 0, 2, 1, 1, 0, 0, 0, 3, 1, 0, 2, 0, 0, 1}),
        rows({2, -1, 0.5f, 7, 1, 3, -2, 0, 0, 4, 1, -1, 3, 0, 2, 1}),
    };
    // Both products are checked within 1e-5, so rounding error from the elimination shows up in
    // either multiplication order.
    for (const Matrix4x4& m : matrices) {
        const Transform t = Transform::fromMatrix(m);
        EXPECT_TRUE(t.valid) << m;
        expectIdentity(multiply(m, t.mInv), 1e-5f);
        expectIdentity(multiply(t.mInv, m), 1e-5f);
    }
    // Exact for a permutation with scale.
    EXPECT_EQ(inverse(rows({0, 2, 0, 0, 0, 0, 0, 4, 8, 0, 0, 0, 0, 0, 0.5f, 0})),
              rows({0, 0, 0.125f, 0, 0.5f, 0, 0, 0, 0, 0, 0, 2, 0, 0.25f, 0, 0}));
}

// fromMatrix must detect these matrices, leave mInv at the identity rather than filling it with
// infinities or NaN, and clear valid.
TEST(Transform, SingularMatrixGivesIdentityAndInvalidFlag)
{
    // The all-NaN matrix must also come out invalid, even though none of its entries compares
    // equal to zero.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Matrix4x4> singular = {
        rows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0}),  // two proportional rows
        rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),  // a zero row and column
        rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        rows({nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}),
    };
    for (const Matrix4x4& m : singular) {
        const Transform t = Transform::fromMatrix(m);
        EXPECT_FALSE(t.valid) << m;
        EXPECT_EQ(t.mInv, Matrix4x4{}) << m;
    }
    // A product with an invalid factor does not claim a true inverse.
    const Transform bad = Transform::fromMatrix(singular[0]);
    // The false flag must survive composition in both operand orders, and inversion as well.
    EXPECT_FALSE((Translate(1, 2, 3) * bad).valid);
    EXPECT_FALSE((bad * Translate(1, 2, 3)).valid);
    EXPECT_FALSE(inverse(bad).valid);
}

TEST(Transform, PointsDivideByTheHomogeneousCoordinate)
{
    // w = z: a projective point is divided, also when w < 1.
    const Transform project = Transform::fromMatrix(rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The last row copies z into w. So (2,4,2) has w = 2 and divides to (1,2,1), while (1,1,0.5)
    // has w = 0.5 and the division enlarges it to (2,2,1).
    EXPECT_EQ(project.transformPoint({2, 4, 2}), (Vector3f{1, 2, 1}));
    EXPECT_EQ(project.transformPoint({1, 1, 0.5f}), (Vector3f{2, 2, 1}));
    // An affine matrix gives w = 1, so the division leaves the translated point unchanged.
    EXPECT_EQ(Translate(1, 1, 1).transformPoint({1, 2, 3}), (Vector3f{2, 3, 4}));

    // The perspective projection maps the near plane to z 0 and the far plane to z 1,
    // and x, y to x / (z tan(fov / 2)).
    const Transform persp = Perspective(90, 0.01f, 1000);
    EXPECT_TRUE(persp.valid);
    // A point on the near plane at z 0.01 maps x 0.01 and y -0.01 to 1 and -1. The looser 1e-4
    // tolerance covers rounding in the projective division.
    expectNear(persp.transformPoint({0.01f, -0.01f, 0.01f}), {1, -1, 0}, 1e-4f);
    expectNear(persp.transformPoint({500, 250, 1000}), {0.5f, 0.25f, 1}, 1e-4f);
    // The round trip through the inverse returns the original point, which requires mInv of
    // Perspective to be a true inverse.
    expectNear(inverse(persp).transformPoint(persp.transformPoint({0.3f, 0.2f, 1})), {0.3f, 0.2f, 1}, 1e-4f);

    // The orthographic projection onto [zNear, zFar] = [0, -1] negates z.
    EXPECT_EQ(Orthographic(0, -1).transformPoint({1, 2, 3}), (Vector3f{1, 2, -3}));
}

TEST(Transform, VectorsAndRays)
{
    // Applied right to left: scale by 2, turn 90 degrees about y, then translate by (10,20,30).
    const Transform t = Translate(10, 20, 30) * RotateY(90) * Scaling(2, 2, 2);
    // Vectors ignore the translation and are not renormalised.
    expectNear(t.transformVector({0, 0, 1}), {2, 0, 0});
    // A tolerance of 0 demands the exact input back, so the translation may not touch a vector
    // even through rounding.
    expectNear(Translate(5, 5, 5).transformVector({1, 2, 3}), {1, 2, 3}, 0);

    Ray ray;
    ray.origin = {0, 0, 1};
    ray.direction = {0, 0, 1};
    ray.tMin = 0.25f;
    ray.tMax = 7.5f;
    // The origin (0,0,1) is scaled to (0,0,2), turned to (2,0,0) and moved to (12,20,30). The
    // direction becomes (2,0,0) and keeps its length, so tMin and tMax are copied unchanged and
    // still mark the same points.
    const Ray moved = t.transformRay(ray);
    expectNear(moved.origin, {12, 20, 30});
    expectNear(moved.direction, {2, 0, 0});
    EXPECT_EQ(moved.tMin, 0.25f);
    EXPECT_EQ(moved.tMax, 7.5f);
    // at(1) = origin + 1 * direction = (14,20,30), which matches only because the direction kept
    // its length of 2.
    expectNear(moved.at(1), {14, 20, 30});
}

TEST(Vector3, NormalizeKeepsTheZeroVector)
{
    // normalize must return the zero vector unchanged instead of dividing by a zero length.
    // (3,0,4) has length 5, which gives (0.6,0,0.8).
    EXPECT_EQ(normalize(Vector3f{}), Vector3f{});
    expectNear(normalize(Vector3f{3, 0, 4}), {0.6f, 0, 0.8f}, 1e-7f);
    EXPECT_EQ(cross(Vector3f{1, 0, 0}, Vector3f{0, 1, 0}), (Vector3f{0, 0, 1}));
    // Vector3u supports indexed writes, and vectorCast converts to float before the componentwise
    // product: (2,3,5) * 0.5 = (1,1.5,2.5).
    Vector3u resolution{2, 3, 4};
    resolution[2] = 5;
    EXPECT_EQ((vectorCast<float>(resolution) * Vector3f{0.5f, 0.5f, 0.5f}), (Vector3f{1, 1.5f, 2.5f}));
}
