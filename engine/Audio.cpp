// TEMPORARY placeholder until the sound path lands.
#include "engine/CorePlay.h"

#include "platform/Clock.h"

int CorePlay::AudioThread(CorePlay*) { return 1; }
int CorePlay::WaveOutThread(CorePlay*) { return 1; }
int CorePlay::StopAudio() {
    m_bQuit = 1;
    WakeReader();
    if (m_hAudioThread.Started()) m_hAudioThread.Join();
    m_nAudioWrite = 0;
    m_nAudioRead = 0;
    for (AudioSlot& slot : m_AudioSlots) {
        if (slot.pData) {
            slot.pData.reset();
            slot.nLen = 0;
            slot.bFull = 0;
        }
    }
    platform::Log("audio quit\n");
    return 1;
}
