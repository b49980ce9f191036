/*
 * Builds, combines and inverts 4x4 and 3x3 float matrices and does the vector arithmetic around
 * them. A rotation starts as a 3x3 block; loadRotation widens it to a 4x4 matrix,
 * postMultiplyRotation folds it into a matrix from the right, and preMultiply applies a widened
 * one from the left. The single-axis block builders take radians but axisRotation takes degrees,
 * so the callers decide where radians() is applied. Routines that would overwrite an operand too
 * early either work in a local array or assert that the arrays are disjoint.
 */
#include "KVRIOLib/render/MatrixUtil.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <utility>

namespace {

// Degrees to radians in double precision; the trigonometry that follows is
// single precision.
float radians(float degrees)
{
    return float(double(degrees) * (std::numbers::pi / 180.0));
}

// Whether n floats at r share no element with n floats at a (std::less
// orders pointers of unrelated arrays too).
[[maybe_unused]] bool disjoint(const float *r, const float *a, int n)
{
    const std::less<const float *> before;
    return !before(r, a + n) || !before(a, r + n);
}

// Zero gives 0, so matrix4SetObliqueNearPlane aims at the middle of the view along an axis the
// plane does not lean towards.
float sign(float value)
{
    return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
}

// m = m x R for a rotation R of the upper-left 3x3 block (column-major);
// column 3 of m stays.
void postMultiplyRotation(float *m, const float *r)
{
    // Three columns are enough because R's fourth would be (0, 0, 0, 1). All four rows are taken,
    // so the bottom row of a projection is carried along too.
    float result[12];
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 4; ++row)
            result[4 * c + row] = m[row] * r[3 * c] + m[4 + row] * r[3 * c + 1] + m[8 + row] * r[3 * c + 2];
    }
    std::memcpy(m, result, sizeof(result));
}

// The axis must not be zero, since its length is the divisor. For 90 degrees about (0, 0, 2) the
// axis becomes (0, 0, 1), c is about 0, s = 1 and t = 1, so the first column is (0, 1, 0) and x
// turns towards y.
void axisRotation(float *r, float angle, float x, float y, float z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    x /= length;
    y /= length;
    z /= length;
    const float c = std::cos(radians(angle));
    const float s = std::sin(radians(angle));
    const float t = 1.0f - c;
    const float columns[9] = {
        c + x * x * t,     x * y * t + z * s, x * z * t - y * s,
        x * y * t - z * s, c + y * y * t,     y * z * t + x * s,
        x * z * t + y * s, y * z * t - x * s, c + z * z * t,
    };
    std::memcpy(r, columns, sizeof(columns));
}

// The 3x3 rotation blocks of the load routines.
void rotationX(float *r, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float block[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    std::memcpy(r, block, sizeof(block));
}

// A quarter turn sends x to +z here, whereas axisRotation about (0, 1, 0) has -s at index 2 and
// sends x to -z.
void rotationY(float *r, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float block[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::memcpy(r, block, sizeof(block));
}

void rotationZ(float *r, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float block[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    std::memcpy(r, block, sizeof(block));
}

void loadRotation(float *m, const float *block)
{
    matrix4LoadIdentity(m);
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            m[4 * c + row] = block[3 * c + row];
}

void preMultiply(float *m, const float *r)
{
    // matrix4Multiply must not write into an operand, so the product is built aside and copied
    // over m.
    float result[16];
    matrix4Multiply(result, r, m);
    matrix4Copy(m, result);
}

} // namespace

void matrix4LoadIdentity(float *m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void matrix4Copy(float *dst, const float *src)
{
    std::memmove(dst, src, 16 * sizeof(float));
}

void matrix4Multiply(float *r, const float *a, const float *b)
{
    assert(disjoint(r, a, 16) && disjoint(r, b, 16) && "matrix4Multiply: the result aliases an operand");
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2]
                             + a[12 + row] * b[4 * c + 3];
        }
    }
}

void matrix4Transpose(float *dst, const float *src)
{
    // Built aside so that dst may be src; in place, an element would be lost before its mirror is
    // read.
    float result[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            result[4 * row + c] = src[4 * c + row];
    std::memcpy(dst, result, sizeof(result));
}

// Inverting the transpose gives the transpose of the inverse, so w starts as src transposed and is
// reduced to the identity, while the same row steps turn the identity into the answer. A
// translation by 5 along x (src[12] = 5) ends as -5 at index 3. src is read only before dst is
// written, so the two may be the same.
void matrix4InverseTranspose(float *dst, const float *src)
{
    float w[16];
    matrix4Transpose(w, src);
    float inverse[16];
    matrix4LoadIdentity(inverse);

    for (int i = 0; i < 4; ++i) {
        int p = i;
        // Index 4 * i + j is row j of column i. Taking the largest entry as the pivot keeps
        // rounding errors small.
        for (int j = i + 1; j < 4; ++j) {
            if (std::fabs(w[4 * i + j]) > std::fabs(w[4 * i + p]))
                p = j;
        }
        if (p != i) {
            for (int k = 0; k < 4; ++k) {
                std::swap(w[i + 4 * k], w[p + 4 * k]);
                std::swap(inverse[i + 4 * k], inverse[p + 4 * k]);
            }
        }
        const float pivot = w[4 * i + i];
        // The pivot is the largest entry left, so 0 here means the rest of the column is 0 and
        // there is no inverse.
        if (pivot == 0.0f) {
            matrix4LoadIdentity(dst);
            return;
        }
        const float scale = 1.0f / pivot;
        for (int k = 0; k < 4; ++k) {
            w[i + 4 * k] *= scale;
            inverse[i + 4 * k] *= scale;
        }
        // Clears the column above the pivot as well as below it, so no back substitution follows.
        for (int j = 0; j < 4; ++j) {
            if (j == i)
                continue;
            // Held in a local because the step k == i overwrites this element while later columns
            // still need it.
            const float e = w[4 * i + j];
            for (int k = 0; k < 4; ++k) {
                w[j + 4 * k] -= e * w[i + 4 * k];
                inverse[j + 4 * k] -= e * inverse[i + 4 * k];
            }
        }
    }
    std::memcpy(dst, inverse, sizeof(inverse));
}

// The -1 at index 11 puts -z into w. With near = 1 and far = 3, m[10] = -2 and m[14] = -3, so z =
// -1 gives (2 - 3) / 1 = -1 and z = -3 gives (6 - 3) / 3 = 1. near and far must differ and aspect
// must not be 0.
void matrix4Perspective(float *m, float fieldOfView, float aspect, float near, float far)
{
    const float f = 1.0f / std::tan(float(double(fieldOfView) * (std::numbers::pi / 180.0) / 2.0));
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (far + near) / (near - far);
    m[11] = -1.0f;
    m[14] = 2.0f * far * near / (near - far);
}

// The two bounds of a pair must differ. With left = 0 and right = 1920, m[0] = 2 / 1920 and m[12]
// = -1, so x = 0 goes to -1 and x = 1920 to 1.
void matrix4Ortho(float *m, float left, float right, float bottom, float top, float near, float far)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = -2.0f / (far - near);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(far + near) / (far - near);
    m[15] = 1.0f;
}

// Rewrites only the third row. src must be a perspective matrix with the bottom row (0, 0, -1, 0),
// as matrix4Perspective makes it: the 1 added to m[10] stands for subtracting that row, and m[14]
// is a divisor.
void matrix4SetObliqueNearPlane(float *dst, const float *src, const float *plane)
{
    float m[16];
    matrix4Copy(m, src);
    // The corner of the far plane on the side the plane faces, taken back from clip space to view
    // space.
    const float q[4] = {
        (sign(plane[0]) + m[8]) / m[0],
        (sign(plane[1]) + m[9]) / m[5],
        -1.0f,
        (1.0f + m[10]) / m[14],
    };
    // With m[10] = -2, m[14] = -3 and the plane (0, 0, -1, -1), which is the near plane z = -1
    // already in use, q[3] = 1/3, the dot product is 2/3 and the scale 3. The new m[10] = -3 + 1
    // and m[14] = -3 equal the old ones.
    const float scale = 2.0f / vector4Dot(plane, q);
    m[2] = plane[0] * scale;
    m[6] = plane[1] * scale;
    m[10] = plane[2] * scale + 1.0f;
    m[14] = plane[3] * scale;
    matrix4Copy(dst, m);
}

void matrix4LoadTranslation(float *m, float x, float y, float z)
{
    matrix4LoadIdentity(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

void matrix4LoadScale(float *m, float x, float y, float z)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = x;
    m[5] = y;
    m[10] = z;
    m[15] = 1.0f;
}

void matrix4LoadRotationX(float *m, float angle)
{
    float block[9];
    rotationX(block, angle);
    loadRotation(m, block);
}

void matrix4LoadRotationY(float *m, float angle)
{
    float block[9];
    rotationY(block, angle);
    loadRotation(m, block);
}

void matrix4LoadRotationZ(float *m, float angle)
{
    float block[9];
    rotationZ(block, angle);
    loadRotation(m, block);
}

// Adds the first three columns, weighted by x, y and z, to the fourth. As index 15 is left out,
// this equals m x T only when the bottom row starts with three zeros.
void matrix4Translate(float *m, float x, float y, float z)
{
    m[12] += m[0] * x + m[4] * y + m[8] * z;
    m[13] += m[1] * x + m[5] * y + m[9] * z;
    m[14] += m[2] * x + m[6] * y + m[10] * z;
}

void matrix4Scale(float *m, float x, float y, float z)
{
    for (int row = 0; row < 4; ++row) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

// The offset is weighted by each column's bottom element, so with a bottom row of (0, 0, 0, 1)
// only the translation changes, while after a projection the point moves by x, y, z once divided
// by w.
void matrix4PreTranslate(float *m, float x, float y, float z)
{
    for (int c = 0; c < 4; ++c) {
        m[4 * c] += m[4 * c + 3] * x;
        m[4 * c + 1] += m[4 * c + 3] * y;
        m[4 * c + 2] += m[4 * c + 3] * z;
    }
}

void matrix4PreScale(float *m, float x, float y, float z)
{
    for (int c = 0; c < 4; ++c) {
        m[4 * c] *= x;
        m[4 * c + 1] *= y;
        m[4 * c + 2] *= z;
    }
}

void matrix4RotateX(float *m, float angle)
{
    float block[9];
    rotationX(block, radians(angle));
    postMultiplyRotation(m, block);
}

void matrix4RotateY(float *m, float angle)
{
    float block[9];
    rotationY(block, radians(angle));
    postMultiplyRotation(m, block);
}

void matrix4RotateZ(float *m, float angle)
{
    float block[9];
    rotationZ(block, radians(angle));
    postMultiplyRotation(m, block);
}

// The angle goes to the load routine unconverted, because both take radians, unlike
// matrix4RotateX. Multiplying from the left turns the translation as well.
void matrix4PreRotateX(float *m, float angle)
{
    float r[16];
    matrix4LoadRotationX(r, angle);
    preMultiply(m, r);
}

void matrix4PreRotateY(float *m, float angle)
{
    float r[16];
    matrix4LoadRotationY(r, angle);
    preMultiply(m, r);
}

void matrix4PreRotateZ(float *m, float angle)
{
    float r[16];
    matrix4LoadRotationZ(r, angle);
    preMultiply(m, r);
}

void matrix4RotateAxis(float *m, float angle, float x, float y, float z)
{
    float block[9];
    axisRotation(block, angle, x, y, z);
    postMultiplyRotation(m, block);
}

void matrix4Rotate(float *m, float angle, float x, float y, float z)
{
    // The zero axis passes all three tests, so it stops at the first and never reaches the
    // division by length in axisRotation.
    if (y == 0.0f && z == 0.0f)
        matrix4RotateX(m, angle);
    else if (x == 0.0f && z == 0.0f)
        matrix4RotateY(m, angle);
    else if (x == 0.0f && y == 0.0f)
        matrix4RotateZ(m, angle);
    else
        matrix4RotateAxis(m, angle, x, y, z);
}

// Has no shortcut for the coordinate axes, so about (0, 1, 0) it turns the opposite way from
// matrix4PreRotateY; it also takes degrees, not radians.
void matrix4PreRotate(float *m, float angle, float x, float y, float z)
{
    float block[9];
    axisRotation(block, angle, x, y, z);
    float r[16];
    loadRotation(r, block);
    preMultiply(m, r);
}

void matrix4Print(const float *m)
{
    for (int row = 0; row < 4; ++row)
        std::printf("%4.2f\t%4.2f\t%4.2f\t%4.2f\n", double(m[row]), double(m[row + 4]), double(m[row + 8]),
                    double(m[row + 12]));
}

void matrix3LoadIdentity(float *m)
{
    for (int i = 0; i < 9; ++i)
        m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

void matrix3FromMatrix4(float *dst, const float *src)
{
    float result[9];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            result[3 * c + row] = src[4 * c + row];
    std::memcpy(dst, result, sizeof(result));
}

void matrix3Transpose(float *dst, const float *src)
{
    float result[9];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            result[3 * row + c] = src[3 * c + row];
    std::memcpy(dst, result, sizeof(result));
}

void matrix3Invert(float *dst, const float *src)
{
    // a b c / d e f / g h i by rows.
    const float a = src[0], b = src[3], c = src[6];
    const float d = src[1], e = src[4], f = src[7];
    const float g = src[2], h = src[5], i = src[8];
    const float cofactorA = e * i - f * h;
    const float cofactorB = -(d * i - f * g);
    const float cofactorC = d * h - e * g;
    const float determinant = a * cofactorA + b * cofactorB + c * cofactorC;
    // The limit is absolute, so size counts: a uniform scale of 0.1 has determinant 0.001 and is
    // inverted, one of 0.05 has 0.000125 and gives the identity.
    if (std::fabs(determinant) < 0.0005f) {
        matrix3LoadIdentity(dst);
        return;
    }
    const float s = 1.0f / determinant;
    // The adjugate is the transposed cofactor matrix.
    const float result[9] = {
        cofactorA * s,
        cofactorB * s,
        cofactorC * s,
        -(b * i - c * h) * s,
        (a * i - c * g) * s,
        -(a * h - b * g) * s,
        (b * f - c * e) * s,
        -(a * f - c * d) * s,
        (a * e - b * d) * s,
    };
    std::memcpy(dst, result, sizeof(result));
}

void matrix3Multiply(float *r, const float *a, const float *b)
{
    assert(disjoint(r, a, 9) && disjoint(r, b, 9) && "matrix3Multiply: the result aliases an operand");
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r[3 * c + row] = a[row] * b[3 * c] + a[3 + row] * b[3 * c + 1] + a[6 + row] * b[3 * c + 2];
}

// Element i depends only on index i of the operands, so r may be a or b; the other
// component-by-component routines below work the same way.
void vector4Add(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] + b[i];
}

void vector4Subtract(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] - b[i];
}

void vector4Multiply(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] * b[i];
}

void vector4Divide(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] / b[i];
}

void vector3Add(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 3; ++i)
        r[i] = a[i] + b[i];
}

void vector3Subtract(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 3; ++i)
        r[i] = a[i] - b[i];
}

void vector3Multiply(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 3; ++i)
        r[i] = a[i] * b[i];
}

void vector3Divide(float *r, const float *a, const float *b)
{
    for (int i = 0; i < 3; ++i)
        r[i] = a[i] / b[i];
}

float vector3Dot(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float vector4Dot(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void vector3Cross(float *r, const float *a, const float *b)
{
    assert(disjoint(r, a, 3) && disjoint(r, b, 3) && "vector3Cross: the result aliases an operand");
    // r[0] is stored before a[0] and b[0] are read for the next lines, which is why r cannot be an
    // operand.
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}

float vector3Length(const float *v)
{
    return std::sqrt(vector3Dot(v, v));
}

float vector3Distance(const float *a, const float *b)
{
    float d[3];
    vector3Subtract(d, a, b);
    return vector3Length(d);
}

void vector3Normalize(float *r, const float *v)
{
    // Taken before the loop so that r may be v; components already divided would change the
    // length.
    const float length = vector3Length(v);
    for (int i = 0; i < 3; ++i)
        r[i] = v[i] / length;
}
