; Syntax errors are all reported, each at its line and column.
vs.1.1
dcl_position v0
foo r0, v0
mov r0, v0, v1
mov r0.xz, v0.q
mov r0.zx, v0
mov_x3 r0, v0
mov r0, v0_zz
mov r0, c[a0.y + 1]
mov r0, c[a0.x + 1
def c0, 1, x, 0, 0
mov r0, , v0
dcl_foo v1
dcl_texcoord16 v1
vs.1.1
mov r0, q7
mov r0, 1-v0_bias
mov r0.xyzw, v0.xyzwx
