// A struct that contains itself, directly or through an array: refused, where a local of
// its type once recursed without end.
struct S { float a; S b; };
struct T { float4 x; T many[2]; };

float4 main(float4 p : POSITION) : POSITION
{
    S s;
    T t;
    return p * s.a;
}
