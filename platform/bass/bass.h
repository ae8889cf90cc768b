// The BASS audio library's interface as the demo calls it (the 2.0-era signatures): one MP3
// stream, played on the default output, with its position and spectrum read once a frame.
#pragma once

#include "windows.h"

using HSTREAM = DWORD;

// BASS_StreamCreateFile flag: scan the whole file at load so that positions are exact.
constexpr DWORD BASS_STREAM_PRESCAN = 0x20000;
// BASS_ChannelGetData length flag: 256 float magnitudes of a 512-sample FFT.
constexpr DWORD BASS_DATA_FFT512 = 0x80000000u;

BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const GUID* clsid);
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags);
BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags);
// Starts playing, or resumes a paused channel where it stopped; `restart` TRUE plays from the
// beginning. TRUE for a channel that is already playing (it goes on).
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
// Pauses playing: the position holds until BASS_ChannelPlay. FALSE when the channel is not
// playing (never started, or paused already).
BOOL BASS_ChannelPause(DWORD handle);
// Positions are bytes of the stream's own sample format.
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos);
QWORD BASS_ChannelGetPosition(DWORD handle);
// The length in bytes; all ones (an error) for an unknown handle.
QWORD BASS_ChannelGetLength(DWORD handle);
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// Seconds to bytes, rounded down to a whole sample frame; all ones for an unknown handle or a
// negative or non-finite time.
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos);
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
BOOL BASS_Free();
