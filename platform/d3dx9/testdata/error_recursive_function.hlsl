float Down(float x) { return Down(x - 1); }

float4 main(float4 p : POSITION) : POSITION
{
    return p * Down(p.x);
}
