#pragma once

// Single-precision matrix and vector routines for the views' projections and
// the graphic items' model-view matrices (the shaders' MVP uniform).
//
// Layout: a 4x4 matrix is 16 floats in column-major order (row r, column c
// at index 4c + r; the translation at 12, 13, 14), the layout GL takes
// untransposed; a 3x3 matrix is 9 floats (row r, column c at 3c + r); a
// 3-vector is (x, y, z), a 4-vector (x, y, z, w).
//
// Angles: where a routine takes degrees they become radians in double
// precision (times pi / 180) and the sine, cosine or tangent is then taken
// in single precision. The rotations about Y that take a coordinate axis
// (matrix4LoadRotationY, matrix4RotateY, matrix4PreRotateY and
// matrix4Rotate about (0, y, 0)) turn the other way from the right-hand
// rule: sin at index 2 and -sin at index 8. Graphic items rotate about Y
// through them, so this is the sense an item's Y rotation shows.
//
// "Post-multiplies" (m = m x R) means the new transform applies to a vertex
// before the old one; "pre-multiplies" (m = R x m) after it.
//
// Every routine works in place on arrays its caller owns: no allocation, no
// state, no error reports (a zero vector normalises to non-numbers). The
// result may be an operand except where a routine says otherwise. Any
// thread.

// 4x4 matrices.
void matrix4LoadIdentity(float *m);
void matrix4Copy(float *dst, const float *src);
// r = a x b. r must be a third matrix: it is written while a and b are
// still read (asserted in debug builds).
void matrix4Multiply(float *r, const float *a, const float *b);
void matrix4Transpose(float *dst, const float *src);
// The transpose of the inverse, by Gauss-Jordan elimination with partial
// pivoting; the identity when src is singular (a pivot of exactly 0).
void matrix4InverseTranspose(float *dst, const float *src);
// The perspective projection of gluPerspective (field of view in degrees).
void matrix4Perspective(float *m, float fieldOfView, float aspect, float near, float far);
// The orthographic projection of glOrtho.
void matrix4Ortho(float *m, float left, float right, float bottom, float top, float near, float far);
// dst = src with its near clipping plane replaced by the plane (a, b, c, d)
// (oblique view frustum).
void matrix4SetObliqueNearPlane(float *dst, const float *src, const float *plane);

void matrix4LoadTranslation(float *m, float x, float y, float z);
void matrix4LoadScale(float *m, float x, float y, float z);
// Angles in radians.
void matrix4LoadRotationX(float *m, float angle);
void matrix4LoadRotationY(float *m, float angle); // the Y sense above
void matrix4LoadRotationZ(float *m, float angle);

// m = m x T; index 15 is left as it was.
void matrix4Translate(float *m, float x, float y, float z);
// m = m x S.
void matrix4Scale(float *m, float x, float y, float z);
// m = T x m.
void matrix4PreTranslate(float *m, float x, float y, float z);
// m = S x m.
void matrix4PreScale(float *m, float x, float y, float z);
// m = m x R, angles in degrees.
void matrix4RotateX(float *m, float angle);
void matrix4RotateY(float *m, float angle);
void matrix4RotateZ(float *m, float angle);
// m = R x m, angles in radians.
void matrix4PreRotateX(float *m, float angle);
void matrix4PreRotateY(float *m, float angle);
void matrix4PreRotateZ(float *m, float angle);
// m = m x R, R the right-hand rotation by the angle (degrees) about the axis
// normalised to length 1.
void matrix4RotateAxis(float *m, float angle, float x, float y, float z);
// The axis-aligned cases first, by exact comparison with 0 (only the place
// of the one non-zero component counts, not its sign or size): (x, 0, 0)
// and the zero axis rotate as matrix4RotateX, (0, y, 0) as matrix4RotateY,
// (0, 0, z) as matrix4RotateZ; any other axis as matrix4RotateAxis.
void matrix4Rotate(float *m, float angle, float x, float y, float z);
// m = R x m with the rotation of matrix4RotateAxis.
void matrix4PreRotate(float *m, float angle, float x, float y, float z);
// Four lines on standard output, line r holding elements r, r+4, r+8 and
// r+12, each as "%4.2f" separated by tabs.
void matrix4Print(const float *m);

// 3x3 matrices.
void matrix3LoadIdentity(float *m);
// The upper-left 3x3 block of a 4x4 matrix.
void matrix3FromMatrix4(float *dst, const float *src);
void matrix3Transpose(float *dst, const float *src);
// The adjugate divided by the determinant; the identity when the
// determinant's absolute value is below 0.0005.
void matrix3Invert(float *dst, const float *src);
// r = a x b; r must be a third matrix (asserted in debug builds).
void matrix3Multiply(float *r, const float *a, const float *b);

// Vectors, component by component.
void vector4Add(float *r, const float *a, const float *b);
void vector4Subtract(float *r, const float *a, const float *b);
void vector4Multiply(float *r, const float *a, const float *b);
void vector4Divide(float *r, const float *a, const float *b);
void vector3Add(float *r, const float *a, const float *b);
void vector3Subtract(float *r, const float *a, const float *b);
void vector3Multiply(float *r, const float *a, const float *b);
void vector3Divide(float *r, const float *a, const float *b);
float vector3Dot(const float *a, const float *b);
float vector4Dot(const float *a, const float *b);
// r = a x b (right-handed); r must be a third vector (asserted in debug
// builds).
void vector3Cross(float *r, const float *a, const float *b);
float vector3Length(const float *v);
float vector3Distance(const float *a, const float *b);
// r = v / |v|; the zero vector gives non-numbers, unguarded.
void vector3Normalize(float *r, const float *v);
