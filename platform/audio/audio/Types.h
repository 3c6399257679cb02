#pragma once
// The records the audio engine exchanges with the audio layer: stream
// descriptions, buffer lists, time stamps, component descriptions and status
// codes. Field names, flag bits and numeric status values are the ones the
// engine's code and its stored data rely on.

#include <cstddef>
#include <cstdint>

using OSStatus = int32_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;
using SInt64 = int64_t;
using Float64 = double;
using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;

// Four-character code as a big-endian 32-bit value ('lpcm' and friends).
constexpr uint32_t plat_fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

struct AudioStreamBasicDescription {
  Float64 mSampleRate = 0;
  AudioFormatID mFormatID = 0;
  AudioFormatFlags mFormatFlags = 0;
  UInt32 mBytesPerPacket = 0;
  UInt32 mFramesPerPacket = 0;
  UInt32 mBytesPerFrame = 0;
  UInt32 mChannelsPerFrame = 0;
  UInt32 mBitsPerChannel = 0;
  UInt32 mReserved = 0;
};

constexpr AudioFormatID kAudioFormatLinearPCM = plat_fourCC("lpcm");
constexpr AudioFormatID kAudioFormatMPEG4AAC = plat_fourCC("aac ");
constexpr AudioFormatID kAudioFormatFLAC = plat_fourCC("flac");

// Audio file containers.
using AudioFileTypeID = uint32_t;
constexpr AudioFileTypeID kAudioFileWAVEType = plat_fourCC("WAVE");
constexpr AudioFileTypeID kAudioFileAIFFType = plat_fourCC("AIFF");
constexpr AudioFileTypeID kAudioFileCAFType = plat_fourCC("caff");
constexpr AudioFileTypeID kAudioFileFLACType = plat_fourCC("flac");
constexpr AudioFileTypeID kAudioFileM4AType = plat_fourCC("m4af");

constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 1u << 4;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 1u << 6;
constexpr AudioFormatFlags kAudioFormatFlagsNativeEndian = 0;
constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked =
    kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked;
// Fixed-point 8.24 samples ("canonical" unit format of the older platform).
constexpr AudioFormatFlags kLinearPCMFormatFlagsSampleFractionShift = 7;
constexpr AudioFormatFlags kLinearPCMFormatFlagsSampleFractionMask = 0x3Fu << kLinearPCMFormatFlagsSampleFractionShift;

// A linear-PCM stream description with the flags as given: one frame per
// packet, and bytes per frame counting one channel's sample when the flags
// say non-interleaved, every channel's otherwise.
constexpr AudioStreamBasicDescription makeLinearPCMFormat(Float64 sampleRate, UInt32 channels, UInt32 bitsPerChannel,
                                                          AudioFormatFlags flags) {
  AudioStreamBasicDescription f;
  f.mSampleRate = sampleRate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = flags;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = bitsPerChannel;
  f.mBytesPerFrame = bitsPerChannel / 8 * ((flags & kAudioFormatFlagIsNonInterleaved) ? 1 : channels);
  f.mBytesPerPacket = f.mBytesPerFrame;
  return f;
}

struct AudioBuffer {
  UInt32 mNumberChannels = 0;
  UInt32 mDataByteSize = 0;
  void* mData = nullptr;
};

// A variable-length record: mBuffers holds mNumberBuffers entries. Allocate
// with audioBufferListSize(n) bytes.
struct AudioBufferList {
  UInt32 mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};

constexpr std::size_t audioBufferListSize(UInt32 numberBuffers) {
  return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (numberBuffers > 0 ? numberBuffers : 1);
}

struct SMPTETime {
  int16_t mSubframes = 0;
  int16_t mSubframeDivisor = 0;
  UInt32 mCounter = 0;
  UInt32 mType = 0;
  UInt32 mFlags = 0;
  int16_t mHours = 0;
  int16_t mMinutes = 0;
  int16_t mSeconds = 0;
  int16_t mFrames = 0;
};

struct AudioTimeStamp {
  Float64 mSampleTime = 0;
  uint64_t mHostTime = 0;
  Float64 mRateScalar = 0;
  uint64_t mWordClockTime = 0;
  SMPTETime mSMPTETime;
  UInt32 mFlags = 0;
  UInt32 mReserved = 0;
};

constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;
constexpr UInt32 kAudioTimeStampRateScalarValid = 1u << 2;
constexpr UInt32 kAudioTimeStampWordClockTimeValid = 1u << 3;
constexpr UInt32 kAudioTimeStampSMPTETimeValid = 1u << 4;
constexpr UInt32 kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;

struct AudioComponentDescription {
  UInt32 componentType = 0;
  UInt32 componentSubType = 0;
  UInt32 componentManufacturer = 0;
  UInt32 componentFlags = 0;
  UInt32 componentFlagsMask = 0;
};

// Component types, sub-types and the maker code of the built-in units.
constexpr UInt32 kAudioUnitType_Output = plat_fourCC("auou");
constexpr UInt32 kAudioUnitType_MusicDevice = plat_fourCC("aumu");
constexpr UInt32 kAudioUnitType_FormatConverter = plat_fourCC("aufc");
constexpr UInt32 kAudioUnitType_Effect = plat_fourCC("aufx");
constexpr UInt32 kAudioUnitType_Generator = plat_fourCC("augn");
constexpr UInt32 kAudioUnitType_Mixer = plat_fourCC("aumx");
constexpr UInt32 kAudioUnitSubType_RemoteIO = plat_fourCC("rioc");
constexpr UInt32 kAudioUnitSubType_VoiceProcessingIO = plat_fourCC("vpio");
constexpr UInt32 kAudioUnitSubType_MultiChannelMixer = plat_fourCC("mcmx");
constexpr UInt32 kAudioUnitSubType_AUConverter = plat_fourCC("conv");
constexpr UInt32 kAudioUnitManufacturer_System = plat_fourCC("appl");
// The audio layer's own units.
constexpr UInt32 kAudioUnitSubType_ToneGenerator = plat_fourCC("tone");
constexpr UInt32 kAudioUnitManufacturer_Zelvo = plat_fourCC("zelv");

// A node of a processing graph.
using AUNode = SInt32;

// Render action flags, handed to render callbacks and render notifications.
using AudioUnitRenderActionFlags = UInt32;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRenderError = 1u << 8;

// Render callback: a node input callback, the I/O unit's input callback and
// render notifications all share it. Runs on the audio thread.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);

// Status codes, with the platform's numeric values.
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_UnimplementedError = -4;
constexpr OSStatus kAudio_FileNotFoundError = -43;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudio_MemFullError = -108;

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_InvalidFile = -10871;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAUGraphErr_InvalidAudioUnit = -10864;
constexpr OSStatus kAUGraphErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAUGraphErr_OutputNodeErr = -10862;
constexpr OSStatus kAUGraphErr_InvalidConnection = -10861;
constexpr OSStatus kAUGraphErr_NodeNotFound = -10860;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidOfflineRender = -10848;
constexpr OSStatus kAudioUnitErr_Unauthorized = -10847;

constexpr OSStatus kAudioConverterErr_FormatNotSupported = static_cast<OSStatus>(plat_fourCC("fmt?"));
constexpr OSStatus kAudioConverterErr_OperationNotSupported = 0x6F703F3F;  // 'op??'
constexpr OSStatus kAudioConverterErr_PropertyNotSupported = static_cast<OSStatus>(plat_fourCC("prop"));
constexpr OSStatus kAudioConverterErr_InvalidInputSize = static_cast<OSStatus>(plat_fourCC("insz"));
constexpr OSStatus kAudioConverterErr_InvalidOutputSize = static_cast<OSStatus>(plat_fourCC("otsz"));
constexpr OSStatus kAudioConverterErr_BadPropertySizeError = static_cast<OSStatus>(plat_fourCC("!siz"));
constexpr OSStatus kAudioConverterErr_UnspecifiedError = static_cast<OSStatus>(plat_fourCC("what"));

constexpr OSStatus kAudioFileUnspecifiedError = static_cast<OSStatus>(plat_fourCC("wht?"));
constexpr OSStatus kAudioFileUnsupportedFileTypeError = static_cast<OSStatus>(plat_fourCC("typ?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = static_cast<OSStatus>(plat_fourCC("fmt?"));
constexpr OSStatus kAudioFileInvalidFileError = static_cast<OSStatus>(plat_fourCC("dta?"));
constexpr OSStatus kAudioFilePermissionsError = static_cast<OSStatus>(plat_fourCC("prm?"));
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioFileEndOfFileError = -39;

constexpr OSStatus kAudioSessionNotInitialized = static_cast<OSStatus>(plat_fourCC("!ini"));
constexpr OSStatus kAudioSessionAlreadyInitialized = static_cast<OSStatus>(plat_fourCC("init"));
constexpr OSStatus kAudioSessionInitializationError = static_cast<OSStatus>(plat_fourCC("ini?"));
constexpr OSStatus kAudioSessionUnsupportedPropertyError = static_cast<OSStatus>(plat_fourCC("pty?"));
constexpr OSStatus kAudioSessionBadPropertySizeError = static_cast<OSStatus>(plat_fourCC("!siz"));
constexpr OSStatus kAudioSessionNotActiveError = static_cast<OSStatus>(plat_fourCC("!act"));
constexpr OSStatus kAudioSessionNoHardwareError = static_cast<OSStatus>(plat_fourCC("nohw"));
// This platform's own: the device's sound server did not answer in time (it
// may be stopped or hung), and no device is opened through it again in this
// process, so trying again at once cannot help.
constexpr OSStatus kAudioSessionServerHangsError = static_cast<OSStatus>(plat_fourCC("hung"));
constexpr OSStatus kAudioSessionNoCategorySet = static_cast<OSStatus>(plat_fourCC("?cat"));
constexpr OSStatus kAudioSessionIncompatibleCategory = static_cast<OSStatus>(plat_fourCC("!cat"));
constexpr OSStatus kAudioSessionUnspecifiedError = static_cast<OSStatus>(plat_fourCC("what"));
