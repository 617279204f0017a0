/*
 * Text output of matrices, transforms and vectors for tests and diagnostics.
 */
#include "Utility/Transform.h"

#include <ostream>

namespace ZendralAlgorithm {

std::ostream& operator<<(std::ostream& os, const Matrix4x4& matrix)
{
    // Rows nest in brackets: the identity prints "[[1, 0, 0, 0] [0, 1, 0, 0] [0, 0, 1, 0] [0, 0,
    // 0, 1]]".
    os << '[';
    for (int i = 0; i < 4; ++i) {
        os << (i ? " [" : "[");
        for (int j = 0; j < 4; ++j)
            os << (j ? ", " : "") << matrix.m[i][j];
        os << ']';
    }
    return os << ']';
}

std::ostream& operator<<(std::ostream& os, const Transform& transform)
{
    // Both matrices go through the Matrix4x4 overload above.
    return os << "m " << transform.m << " mInv " << transform.mInv << (transform.valid ? " valid" : " invalid");
}

std::ostream& operator<<(std::ostream& os, const Vector3f& v)
{
    return os << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}

}  // namespace ZendralAlgorithm
