// Loops that unroll to too much work, and calls that inline to too much, are refused.
float F0(float x) { return x * x + x; }
float F1(float x) { return F0(F0(x)) + F0(x); }
float F2(float x) { return F1(F1(x)) + F1(x); }
float F3(float x) { return F2(F2(x)) + F2(x); }
float F4(float x) { return F3(F3(x)) + F3(x); }
float F5(float x) { return F4(F4(x)) + F4(x); }
float F6(float x) { return F5(F5(x)) + F5(x); }
float F7(float x) { return F6(F6(x)) + F6(x); }
float F8(float x) { return F7(F7(x)) + F7(x); }
float F9(float x) { return F8(F8(x)) + F8(x); }
float F10(float x) { return F9(F9(x)) + F9(x); }
float F11(float x) { return F10(F10(x)) + F10(x); }
float F12(float x) { return F11(F11(x)) + F11(x); }
float F13(float x) { return F12(F12(x)) + F12(x); }

float4 main(float4 p : POSITION) : POSITION
{
    float4 r = 0;
    for (int i = 0; i < 1000; i++)
        for (int j = 0; j < 1000; j++)
            for (int k = 0; k < 1000; k++)
                r.x += 1;
    return r + F13(p.x);
}
