// The matrix and vector routines on caller-owned float arrays.

#include "KVRIOLib/render/MatrixUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Matrix = std::array<float, 16>;

// Absolute, which suits entries of about unit size. Products with sample(), whose entries reach 9,
// are compared within 1e-4 instead.
constexpr float kTolerance = 1e-5f;

Matrix identity()
{
    // Not initialised: the load routine has to write all 16 entries.
    Matrix m;
    matrix4LoadIdentity(m.data());
    return m;
}

// A matrix without special structure, so that routines that touch the
// wrong elements show.
Matrix sample()
{
    Matrix m;
    // Entry 4, for instance, is 28 % 11 = 6, less 4.5, plus 4 x 0.25, which gives 2.5.
    for (int i = 0; i < 16; ++i)
        m[std::size_t(i)] = float((i * 7) % 11) - 4.5f + float(i) * 0.25f;
    return m;
}

// m x (x, y, z, w).
std::array<float, 4> transform(const Matrix &m, float x, float y, float z, float w = 1.0f)
{
    std::array<float, 4> r{};
    // Storage is column by column: row r of column c is at 4 * c + r, so a translation sits at 12
    // to 14. The result is not divided by w, which leaves callers free to check clip coordinates
    // themselves.
    for (int row = 0; row < 4; ++row)
        r[std::size_t(row)] = m[std::size_t(row)] * x + m[std::size_t(4 + row)] * y + m[std::size_t(8 + row)] * z
                              + m[std::size_t(12 + row)] * w;
    return r;
}

void expectMatrixNear(const Matrix &actual, const Matrix &expected, float tolerance, const std::string &what)
{
    // EXPECT rather than ASSERT, so one run reports every entry that is off, with its index.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", index " << i;
}

} // namespace

// Pins the sign convention of each rotation routine. Index 1 is row 1 of column 0, so +1 there
// means that X turns towards Y. Rotate about Y has +1 at index 2 (X towards +Z) where RotateAxis
// has -1; swapping one routine for the other reverses the turn.
TEST(MatrixRoutines, RotationsTakeTheAxisAndItsSense)
{
    struct Case {
        const char *name;
        std::function<void(float *)> rotate;
        // Pairs of index and value; entries not listed go unchecked, apart from the last column,
        // which the loop tests for each case.
        std::vector<std::pair<int, float>> expected;
    };
    const std::vector<Case> cases = {
        {"Rotate 90 about (0, 0, 1)", [](float *m) { matrix4Rotate(m, 90, 0, 0, 1); },
         {{0, 0.0f}, {1, 1.0f}, {4, -1.0f}, {5, 0.0f}, {10, 1.0f}}},
        {"Rotate 90 about (0, 0, -5): only the axis' place counts", [](float *m) { matrix4Rotate(m, 90, 0, 0, -5); },
         {{0, 0.0f}, {1, 1.0f}, {4, -1.0f}, {5, 0.0f}, {10, 1.0f}}},
        {"Rotate 90 about (0, 1, 0): the items' Y sense", [](float *m) { matrix4Rotate(m, 90, 0, 1, 0); },
         {{0, 0.0f}, {2, 1.0f}, {8, -1.0f}, {10, 0.0f}}},
        {"RotateAxis 90 about (0, 1, 0): right-hand", [](float *m) { matrix4RotateAxis(m, 90, 0, 1, 0); },
         {{0, 0.0f}, {2, -1.0f}, {8, 1.0f}, {10, 0.0f}}},
        {"Rotate 90 about (-2, 0, 0) as about (1, 0, 0)", [](float *m) { matrix4Rotate(m, 90, -2, 0, 0); },
         {{5, 0.0f}, {6, 1.0f}, {9, -1.0f}, {10, 0.0f}}},
        {"Rotate about the zero axis goes about X", [](float *m) { matrix4Rotate(m, 90, 0, 0, 0); },
         {{0, 1.0f}, {6, 1.0f}, {9, -1.0f}}},
        {"Rotate 180 about (1, 1, 0) swaps X and Y", [](float *m) { matrix4Rotate(m, 180, 1, 1, 0); },
         {{0, 0.0f}, {1, 1.0f}, {4, 1.0f}, {5, 0.0f}, {10, -1.0f}}},
        {"PreRotate 180 about (1, 1, 0) from the identity", [](float *m) { matrix4PreRotate(m, 180, 1, 1, 0); },
         {{0, 0.0f}, {1, 1.0f}, {4, 1.0f}, {5, 0.0f}, {10, -1.0f}}},
        {"LoadRotationZ takes radians", [](float *m) { matrix4LoadRotationZ(m, float(std::numbers::pi / 2)); },
         {{0, 0.0f}, {1, 1.0f}, {4, -1.0f}, {15, 1.0f}}},
    };
    for (const Case &c : cases) {
        // Starting from the identity makes the result the rotation itself, whichever side the
        // routine multiplies on.
        Matrix m = identity();
        c.rotate(m.data());
        for (const auto &[index, value] : c.expected)
            EXPECT_NEAR(m[std::size_t(index)], value, kTolerance) << c.name << ", index " << index;
        // A rotation keeps the homogeneous column.
        EXPECT_FLOAT_EQ(m[15], 1.0f) << c.name;
        EXPECT_FLOAT_EQ(m[12] + m[13] + m[14], 0.0f) << c.name;
    }
}

// Each in-place routine is the product with the matrix its load routine
// makes, on the side its name says.
TEST(MatrixRoutines, InPlaceRoutinesMultiplyOnTheirSide)
{
    struct Case {
        const char *name;
        std::function<void(float *)> inPlace;
        std::function<void(float *)> load;
        // True when the routine computes base x loaded, false for loaded x base.
        bool post;
    };
    const float degrees = 30.0f;
    // The load and PreRotate routines take radians while RotateX, RotateY and RotateZ take
    // degrees, so both forms of one angle are needed: 30 degrees is about 0.5236.
    const float radians = float(double(degrees) * std::numbers::pi / 180.0);
    const std::vector<Case> cases = {
        {"Translate", [](float *m) { matrix4Translate(m, 1, -2, 3); },
         [](float *m) { matrix4LoadTranslation(m, 1, -2, 3); }, true},
        {"Scale", [](float *m) { matrix4Scale(m, 2, 3, 4); }, [](float *m) { matrix4LoadScale(m, 2, 3, 4); }, true},
        {"RotateX (degrees)", [&](float *m) { matrix4RotateX(m, degrees); },
         [&](float *m) { matrix4LoadRotationX(m, radians); }, true},
        {"RotateY (degrees)", [&](float *m) { matrix4RotateY(m, degrees); },
         [&](float *m) { matrix4LoadRotationY(m, radians); }, true},
        {"RotateZ (degrees)", [&](float *m) { matrix4RotateZ(m, degrees); },
         [&](float *m) { matrix4LoadRotationZ(m, radians); }, true},
        {"PreTranslate", [](float *m) { matrix4PreTranslate(m, 1, -2, 3); },
         [](float *m) { matrix4LoadTranslation(m, 1, -2, 3); }, false},
        {"PreScale", [](float *m) { matrix4PreScale(m, 2, 3, 4); }, [](float *m) { matrix4LoadScale(m, 2, 3, 4); },
         false},
        {"PreRotateX (radians)", [&](float *m) { matrix4PreRotateX(m, radians); },
         [&](float *m) { matrix4LoadRotationX(m, radians); }, false},
        {"PreRotateY (radians)", [&](float *m) { matrix4PreRotateY(m, radians); },
         [&](float *m) { matrix4LoadRotationY(m, radians); }, false},
        {"PreRotateZ (radians)", [&](float *m) { matrix4PreRotateZ(m, radians); },
         [&](float *m) { matrix4LoadRotationZ(m, radians); }, false},
    };
    for (const Case &c : cases) {
        // Taken afresh for each case; the identity would not do here, since it commutes with
        // everything and would hide a product on the wrong side.
        Matrix base = sample();
        // Translate leaves index 15 alone by contract; keep the bottom row
        // that of an affine matrix so the product is comparable.
        base[3] = base[7] = base[11] = 0.0f;
        base[15] = 1.0f;
        // A copy, because the untouched base is still needed as an operand of the expected
        // product.
        Matrix actual = base;
        c.inPlace(actual.data());
        Matrix loaded;
        c.load(loaded.data());
        Matrix expected;
        // matrix4Multiply takes the result first, then the left and the right operand.
        if (c.post)
            matrix4Multiply(expected.data(), base.data(), loaded.data());
        else
            matrix4Multiply(expected.data(), loaded.data(), base.data());
        expectMatrixNear(actual, expected, 1e-4f, c.name);
    }

    // Post-multiplied transforms apply first to a vertex, pre-multiplied last.
    Matrix post = identity();
    // The vertex is scaled first although Scale is called last: 1 x 2 = 2, then 2 + 10 = 12.
    matrix4Translate(post.data(), 10, 0, 0);
    matrix4Scale(post.data(), 2, 2, 2);
    EXPECT_FLOAT_EQ(transform(post, 1, 0, 0)[0], 12.0f);
    Matrix pre = identity();
    // Here the order of calls is the order of effect: 1 + 10 = 11, then 11 x 2 = 22.
    matrix4PreTranslate(pre.data(), 10, 0, 0);
    matrix4PreScale(pre.data(), 2, 2, 2);
    EXPECT_FLOAT_EQ(transform(pre, 1, 0, 0)[0], 22.0f);
}

// Shows where Translate departs from a full matrix product, and that Scale from the identity
// leaves nothing off the diagonal.
TEST(MatrixRoutines, TranslateLeavesTheCornerAndScaleMakesTheDiagonal)
{
    Matrix m = identity();
    // With this bottom row a full product would put 1 x 4 + 2 x 5 + 3 x 6 + 1 = 33 at index 15.
    // Translate updates 12 to 14 only, so the corner stays 1.
    m[3] = 1.0f;
    m[7] = 2.0f;
    m[11] = 3.0f;
    matrix4Translate(m.data(), 4, 5, 6);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    EXPECT_FLOAT_EQ(m[12], 4.0f);
    EXPECT_FLOAT_EQ(m[13], 5.0f);
    EXPECT_FLOAT_EQ(m[14], 6.0f);

    Matrix scaled = identity();
    matrix4Scale(scaled.data(), 2, 3, 4);
    Matrix diagonal{};
    diagonal[0] = 2;
    diagonal[5] = 3;
    diagonal[10] = 4;
    diagonal[15] = 1;
    // Exact comparison is sound because ones and zeros times small whole numbers carry no rounding
    // in float.
    EXPECT_EQ(scaled, diagonal);
}

// Covers the fallback for a matrix without an inverse, use in place, and a general matrix.
TEST(MatrixRoutines, InverseTranspose)
{
    Matrix singular = sample();
    // Indices 4 to 7 are column 1; zeroing them makes the determinant 0, and the routine then
    // gives the identity instead of dividing by it.
    singular[4] = singular[5] = singular[6] = singular[7] = 0.0f; // a zero column
    Matrix result;
    matrix4InverseTranspose(result.data(), singular.data());
    EXPECT_EQ(result, identity());

    Matrix translation;
    matrix4LoadTranslation(translation.data(), 1, 2, 3);
    // Source and result are the same array, so the routine must have read what it needs before it
    // overwrites it.
    matrix4InverseTranspose(translation.data(), translation.data()); // in place
    Matrix expected = identity();
    // The inverse moves by (-1, -2, -3) in the last column; transposing puts these in the bottom
    // row, at 3, 7 and 11.
    expected[3] = -1;
    expected[7] = -2;
    expected[11] = -3;
    expectMatrixNear(translation, expected, kTolerance, "translation");

    // A general matrix: the transpose of the result times it is the identity.
    const Matrix m = sample();
    // This relies on sample() being invertible: for a singular one the routine would return the
    // identity and the product below would be the sample itself.
    matrix4InverseTranspose(result.data(), m.data());
    Matrix inverse;
    matrix4Transpose(inverse.data(), result.data());
    Matrix product;
    matrix4Multiply(product.data(), inverse.data(), m.data());
    expectMatrixNear(product, identity(), 1e-4f, "inverse x matrix");
}

TEST(MatrixRoutines, Matrix3InvertHasADeterminantThreshold)
{
    const float nearlySingular[9] = {0.02f, 0, 0, 0, 0.02f, 0, 0, 0, 1}; // determinant 0.0004
    float result[9];
    matrix3Invert(result, nearlySingular);
    const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(result[i], identity3[i]) << i;

    const float invertible[9] = {0.1f, 0, 0, 0, 0.01f, 0, 0, 0, 1}; // determinant 0.001
    // The reciprocals of 0.1 and 0.01 are 10 and 100; the tolerance grows with them, as float
    // error does.
    matrix3Invert(result, invertible);
    EXPECT_NEAR(result[0], 10.0f, 1e-4f);
    EXPECT_NEAR(result[4], 100.0f, 1e-3f);
    EXPECT_NEAR(result[8], 1.0f, kTolerance);

    // A full matrix, inverted in place and multiplied back.
    const float full[9] = {2, 1, 0, -1, 3, 2, 4, 0, 1};
    // The determinant is 2 x 3 + 1 x 9 = 15, far above the threshold, and the nonzero entries off
    // the diagonal exercise the cofactors.
    float inverse[9];
    std::copy(std::begin(full), std::end(full), inverse);
    matrix3Invert(inverse, inverse);
    float product[9];
    matrix3Multiply(product, full, inverse);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(product[i], identity3[i], kTolerance) << i;

    float block[9];
    const Matrix m = sample();
    // Takes the upper left 3 x 3 block, also by columns: entry 3 is row 0 of column 1, m[4] = 2.5,
    // and entry 8 is m[10].
    matrix3FromMatrix4(block, m.data());
    EXPECT_EQ(block[3], m[4]);
    EXPECT_EQ(block[8], m[10]);
    // In place again. Entry 1 held m[1] = 2.75 before, so the check for 2.5 fails if nothing is
    // swapped.
    matrix3Transpose(block, block);
    EXPECT_EQ(block[1], m[4]);
}

TEST(MatrixRoutines, Projections)
{
    Matrix ortho;
    // The arguments run left, right, bottom, top, near, far. Bottom 1080 and top 0 make Y grow
    // downwards, so pixel (0, 0) lands at (-1, 1) in clip space.
    matrix4Ortho(ortho.data(), 0, 1920, 1080, 0, -1, 1);
    const auto topLeft = transform(ortho, 0, 0, 0);
    const auto bottomRight = transform(ortho, 1920, 1080, 0);
    EXPECT_NEAR(topLeft[0], -1.0f, kTolerance);
    EXPECT_NEAR(topLeft[1], 1.0f, kTolerance);
    EXPECT_NEAR(bottomRight[0], 1.0f, kTolerance);
    EXPECT_NEAR(bottomRight[1], -1.0f, kTolerance);
    EXPECT_FLOAT_EQ(topLeft[3], 1.0f);

    Matrix perspective;
    // Field of view 90 degrees, aspect 2, near 1, far 3. The cotangent of 45 degrees is 1, hence 1
    // / 2 and 1; depth gets -(3 + 1) / (3 - 1) = -2 and -2 x 3 x 1 / (3 - 1) = -3.
    matrix4Perspective(perspective.data(), 90, 2, 1, 3);
    Matrix expected{};
    expected[0] = 0.5f;
    expected[5] = 1.0f;
    expected[10] = -2.0f;
    expected[11] = -1.0f;
    expected[14] = -3.0f;
    expectMatrixNear(perspective, expected, kTolerance, "perspective");

    // The oblique near plane replaces the third row only, so that points of
    // the plane land on the near plane (z / w = -1).
    const float plane[4] = {0.0f, 0.2f, -1.0f, -2.0f}; // z = 0.2 y - 2
    Matrix oblique;
    matrix4SetObliqueNearPlane(oblique.data(), perspective.data(), plane);
    // Rows 0, 1 and 3 give x, y and w, so their exact equality means that the picture keeps its
    // place on screen and only depth changes.
    for (int row : {0, 1, 3})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(oblique[std::size_t(4 * c + row)], perspective[std::size_t(4 * c + row)]) << row << c;
    // Both points satisfy 0.2 y - z - 2 = 0; the second gives 0.2 + 1.8 - 2. A point off the axis
    // shows that the tilt of the plane is honoured, not just its distance.
    for (const auto &point : {std::array<float, 3>{0, 0, -2}, std::array<float, 3>{0.5f, 1, -1.8f}}) {
        const auto clip = transform(oblique, point[0], point[1], point[2]);
        EXPECT_NEAR(clip[2] / clip[3], -1.0f, 1e-4f) << point[0] << " " << point[1] << " " << point[2];
    }
}

TEST(MatrixRoutines, VectorsAndTheZeroVector)
{
    const float a[3] = {1, 0, 0};
    const float b[3] = {0, 1, 0};
    float r[3];
    vector3Cross(r, a, b);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 0.0f);
    EXPECT_EQ(r[2], 1.0f);

    const float v[3] = {3, 4, 0};
    EXPECT_FLOAT_EQ(vector3Length(v), 5.0f);
    // The difference is (2, 4, 0), so the distance is the root of 4 + 16.
    EXPECT_FLOAT_EQ(vector3Distance(v, a), std::sqrt(20.0f));
    vector3Normalize(r, v);
    EXPECT_FLOAT_EQ(r[0], 0.6f);
    EXPECT_FLOAT_EQ(r[1], 0.8f);

    const float zero[3] = {0, 0, 0};
    // Normalising does not guard against length 0: the components come out as NaN, so a caller
    // that may hold a zero vector has to test for it first.
    vector3Normalize(r, zero);
    EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]) && std::isnan(r[2]));

    float four[4] = {1, 2, 3, 4};
    const float other[4] = {2, 2, 2, 2};
    EXPECT_FLOAT_EQ(vector4Dot(four, other), 20.0f);
    vector4Divide(four, four, other); // the result may be an operand
    EXPECT_FLOAT_EQ(four[3], 2.0f);
}

// Lines are rows although storage goes by columns, so the translation ends the first three lines.
// Values have two decimals and are parted by tabs.
TEST(MatrixRoutines, PrintWritesFourLines)
{
    Matrix m;
    matrix4LoadTranslation(m.data(), 5, -6, 7.25f);
    testing::internal::CaptureStdout();
    matrix4Print(m.data());
    // The text has to leave stdio's buffer to reach the capture.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.00\t0.00\t0.00\t5.00\n"
              "0.00\t1.00\t0.00\t-6.00\n"
              "0.00\t0.00\t1.00\t7.25\n"
              "0.00\t0.00\t0.00\t1.00\n");
}
