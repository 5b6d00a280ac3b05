// Voice input in the composer: the voice-input status, starting the microphone, and the
// transcript put into the draft when the recording is stopped.
import { useCallback, useEffect, useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { rejectionMessage } from '../../i18n/errorText';
import { DICTATION_UNAVAILABLE, dictationStatus, readStatus, readyForDictation, startDictation, stopDictation, type DictationStatus } from './dictation';

export interface DictationHooks {
  // Puts the transcript into the draft.
  insert(text: string): void;
  notify(message: string): void;
  focus(): void;
}

export function useComposerDictation({ insert, notify, focus }: DictationHooks) {
  const { t } = useLocale();
  const { navigate } = useFrame();
  const events = usePageEvents();
  const [dictation, setDictation] = useState<DictationStatus | null>(null);
  // While the microphone starts or the recording is transcribed, the button says so.
  const [phase, setPhase] = useState<'' | 'starting' | 'transcribing'>('');

  useEffect(() => {
    let live = true;
    void dictationStatus().then((s) => live && setDictation(s));
    // Settings report every new voice-input status.
    const off = events.on('kelvanto:voice-input-changed', (detail) => {
      const next = readStatus(detail);
      if (next) setDictation(next);
    });
    return () => {
      live = false;
      off();
    };
  }, [events]);

  const cancelled = useCallback(() => void dictationStatus().then(setDictation), []);

  const toggle = async () => {
    if (dictation?.recording) {
      setPhase('transcribing');
      try {
        const text = await stopDictation();
        setDictation({ ...dictation, recording: false });
        insert(text);
      } catch (error) {
        notify(rejectionMessage(error, DICTATION_UNAVAILABLE, t));
      } finally {
        setPhase('');
        void dictationStatus().then(setDictation);
        focus();
      }
      return;
    }
    if (!dictation) {
      notify(t(DICTATION_UNAVAILABLE));
      return;
    }
    if (!readyForDictation(dictation)) {
      navigate({ view: 'settings', tab: 'voice' });
      return;
    }
    setPhase('starting');
    try {
      setDictation(await startDictation());
    } catch (error) {
      notify(rejectionMessage(error, DICTATION_UNAVAILABLE, t));
      void dictationStatus().then(setDictation);
    } finally {
      setPhase('');
    }
  };

  const label =
    phase === 'starting'
      ? t('Starting microphone…')
      : phase === 'transcribing'
        ? t('Transcribing…')
        : dictation?.recording
          ? t('Stop dictation')
          : dictation && !readyForDictation(dictation)
            ? t('Configure Voice Input in Settings')
            : t('Start dictation');

  return { recording: dictation?.recording === true, phase, label, toggle, cancelled };
}

export type ComposerDictation = ReturnType<typeof useComposerDictation>;
