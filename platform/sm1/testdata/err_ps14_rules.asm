; ps_1_4 rules: v# only after the phase marker, t# only through texld and texcrd, _dz only on
; those, arithmetic writes r#, and one phase marker.
ps.1.4
texld r0, t0
mov r1, v0
add r2, r0, t1
texld r3, t2
mov r1, r0_dz
phase
texld r4, r0
phase
mul r0, r4, v0
mov t0, r0
