; Every vs_1_1 instruction, every output register, relative addressing and negated swizzles.
vs.1.1
dcl_position v0
dcl_normal v1
dcl_texcoord0 v2
dcl_color v3
dcl_blendweight v4
def c95, 1, 0.5, -2.25, 1e-07
nop
m4x4 oPos, v0, c0
m4x3 r0.xyz, v0, c4
m3x4 r1, v1, c8
m3x3 r2.xyz, v1, c12
m3x2 r3.xy, v1, c16
mov r0.w, c95.x
add r4, r0, r1
sub r5, r4, r2.xyzz
mul r6, r5, c95
mad r7, r6, c95.y, r4
dp3 r8.x, v1, c20
dp4 r8.y, v0, c21
rcp r8.z, r8.x
rsq r8.w, r8.y
min r9, r7, r8
max r10, r9, -r8
slt r11, r10, c95.z
sge r11.zw, r10, r9.w
exp r1.x, r8.z
log r1.y, r8.w
frc r2.xy, v2
frc r2.y, v2.x
expp r3, r1.x
logp r3.z, r1.y
lit r4, r3
dst r5, r4, r3
mov a0.x, v4.x
mov r6, c[a0.x + 30]
m3x3 r7.xyz, v1, c[a0.x + 40]
mov oD0, r4
mov oD1, v3
mov oFog.x, r5.y
mov oPts.x, r8.x
mov oT0, v2
add oT1.xy, v2, r2
mul oT2, r6, r7.xyzz
mov oT3, -r6.wzyx
mov oT4, r9
mov oT5, r10
mov oT6, r11
mov oT7.zw, r1.xxyy
