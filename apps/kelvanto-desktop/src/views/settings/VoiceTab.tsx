// Settings → Voice input: the local model's download, verification, microphone test and removal,
// all through the desktop's dictation commands.
import { useEffect, useRef, useState } from 'react';
import { presentFailure } from '../../api/errors';
import { usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import {
  cancelDictation, cancelModelDownload, deleteModel, downloadModel, downloadPercent, formatBytes, getDictationStatus, markTestPassed, onDownloadProgress, startDictation, stopDictation, verifyModel, type DictationStatus,
} from '../../native/dictation';
import { canInvoke, rejectionText } from '../../platform/bridge';
import { useOpen } from '../../ui/useOpen';

type Phase = 'idle' | 'verifying' | 'downloading' | 'testing' | 'transcribing';

const ACTION_FAILED = 'Voice Input could not complete that action.';
// How often a download this tab did not start is looked at until it ends.
export const FOLLOW_MS = 500;

export function VoiceTab() {
  const { t, serviceText } = useLocale();
  const dialogs = usePageDialogs();
  const events = usePageEvents();
  const [status, setStatus] = useState<DictationStatus | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');
  const [progress, setProgress] = useState<number | null>(null);
  // The rejection's text (null without one) and the sentence shown in its place when it cannot be.
  // `reason`: a failure presented as the sentence and what can be said of its cause, not as the
  // native side's own chain of texts.
  const [error, setError] = useState<{ message: string | null; fallback: string; reason?: unknown } | null>(null);
  const statusRef = useRef<DictationStatus | null>(null);
  const desktop = canInvoke();
  // A microphone test left running when the tab goes away is ended, not left recording.
  const testing = useRef(false);
  testing.current = phase === 'testing';
  useEffect(() => () => {
    if (testing.current) void cancelDictation();
  }, []);
  const open = useOpen();
  const cancelled = useRef(false);

  const publish = (next: DictationStatus | null) => {
    statusRef.current = next;
    setStatus(next);
    if (next) events.emit('kelvanto:voice-input-changed', next);
  };

  // A status that could not be read says nothing new: the tab keeps the last one, with its
  // actions, rather than turn a failed action into an unavailable Voice Input.
  const refresh = async () => {
    const next = await getDictationStatus();
    if (next) publish(next);
  };

  // A download that runs on without this tab's own call (started before the tab was left and
  // opened again) is shown with its progress and Cancel, and followed until it ends: otherwise
  // the tab would offer a second download the desktop refuses, and never learn of the end.
  const follow = async () => {
    setPhase('downloading');
    setProgress((p) => p ?? 0);
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, FOLLOW_MS));
      if (!open.current) return;
      const next = await getDictationStatus();
      if (!open.current) return;
      // A status that could not be read says nothing of the download: it is read again, and the
      // tab does not take the running download for an unavailable Voice Input.
      if (next === null) continue;
      if (!next.download_in_progress) {
        publish(next);
        setPhase((p) => (p === 'downloading' ? 'idle' : p));
        // Ended without a model the user did not cancel: it failed, and says so.
        if (next && !next.model_installed && !cancelled.current) setError({ message: null, fallback: DOWNLOAD_FAILED });
        return;
      }
    }
  };

  // The first status read, on opening the tab and again on "Retry" after it failed: a download
  // running on is followed, an installed model not yet checked is verified. One at a time: a
  // second would follow the same download twice.
  const reading = useRef(false);
  const begin = async () => {
    if (reading.current) return;
    reading.current = true;
    try {
      const first = await getDictationStatus();
      publish(first);
      if (first?.download_in_progress) {
        await follow();
        return;
      }
      if (first && first.model_installed && !first.model_verified) {
        setPhase('verifying');
        // A model that fails its check says so; downloading it again is the way out.
        await verifyModel().then(publish, (reason: unknown) => setError({ message: rejectionText(reason), fallback: ACTION_FAILED }));
        setPhase('idle');
      }
    } finally {
      reading.current = false;
    }
  };

  useEffect(() => {
    if (!desktop) return;
    let stop: (() => void) | null = null;
    let left = false;
    void onDownloadProgress((p) =>
      setProgress(downloadPercent(p.downloaded_bytes, p.total_bytes, statusRef.current)),
    ).then((unlisten) => (left ? unlisten() : (stop = unlisten)));
    void begin();
    return () => {
      left = true;
      stop?.();
    };
  }, [desktop]);

  if (!desktop) {
    return <div className="card panel">{t('Voice Input setup is available in the Kelvanto desktop app.')}</div>;
  }

  const act = async (next: Phase, work: () => Promise<void>, fallback = ACTION_FAILED) => {
    setError(null);
    setPhase(next);
    try {
      await work();
    } catch (reason) {
      setError({ message: rejectionText(reason), fallback });
      await refresh();
    } finally {
      setPhase((p) => (p === next ? 'idle' : p));
    }
  };

  const DOWNLOAD_FAILED = 'Voice model download did not complete. Check your network connection and available storage space, then try again.';
  const download = async () => {
    setError(null);
    setPhase('downloading');
    setProgress(0);
    cancelled.current = false;
    try {
      publish(await downloadModel());
    } catch (reason) {
      await refresh();
      // Refused because one is already running: that one is followed instead.
      if (open.current && statusRef.current?.download_in_progress) return follow();
      // A download the user cancelled ended as asked: no failure to report.
      if (!cancelled.current) setError({ message: null, fallback: DOWNLOAD_FAILED, reason });
    }
    setPhase((p) => (p === 'downloading' ? 'idle' : p));
  };
  const cancelDownload = () => {
    cancelled.current = true;
    void cancelModelDownload();
  };

  // Re-download: the installed model is deleted, then downloaded anew.
  const redownload = async () => {
    setError(null);
    try {
      publish(await deleteModel());
    } catch (reason) {
      setError({ message: rejectionText(reason), fallback: ACTION_FAILED });
      await refresh();
      return;
    }
    await download();
  };

  const remove = async () => {
    if (!(await dialogs.confirm(t('Delete the local Whisper model and disable Voice Input?'), 'Delete'))) return;
    void act('idle', async () => publish(await deleteModel()));
  };

  const test = () => {
    if (phase === 'testing') {
      void act('transcribing', async () => {
        const transcript = await stopDictation();
        if (typeof transcript !== 'string' || transcript.trim() === '') throw new Error('No speech was detected. Try again and speak for a little longer.');
        publish(await markTestPassed());
      });
      return;
    }
    setError(null);
    setPhase('testing');
    startDictation().then(publish, (reason) => {
      setError({ message: rejectionText(reason), fallback: ACTION_FAILED });
      setPhase('idle');
    });
  };

  const size = status ? formatBytes(status.model_bytes) : '';
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="voice">
        <h2>{t('Voice input')}</h2>
        <p className="muted small">{t('Speak naturally in the composer. Recordings and transcripts stay on this device.')}</p>
        {status ? (
          <>
            <p>{status.supported ? status.device_summary || t('This computer can use Voice Input.') : serviceText(status.compatibility_reason, 'Voice Input is not supported on this computer.')}</p>
            <p className="muted small">
              {status.model_verified ? t('Installed and verified · {size}', { size }) : t('Local voice model · {size}', { size })}
            </p>
            {phase === 'downloading' ? (
              <div className="progress" role="progressbar" aria-valuenow={progress ?? 0} aria-valuemin={0} aria-valuemax={100}>
                <div style={{ width: `${progress ?? 0}%` }} />
              </div>
            ) : null}
            <div className="actions">
              {!status.model_installed && phase !== 'downloading' ? <button className="btn primary" onClick={() => void download()}>{t('Download model')}</button> : null}
              {phase === 'downloading' ? <button className="btn" onClick={cancelDownload}>{t('Cancel')}</button> : null}
              {status.supported && status.model_verified ? (
                <button className="btn" disabled={phase === 'transcribing'} onClick={test}>
                  {t(phase === 'testing' ? 'Stop and check' : status.test_passed ? 'Test again' : 'Test microphone')}
                </button>
              ) : null}
              {status.model_installed && phase === 'idle' ? <button className="btn" onClick={() => void redownload()}>{t('Download model again')}</button> : null}
              {status.model_installed ? <button className="btn danger" onClick={remove}>{t('Delete model')}</button> : null}
            </div>
          </>
        ) : (
          // The status could not be read: reading it again is the way back to the model's actions.
          <p className="muted">
            {t('Voice Input is unavailable.')}{' '}
            <button className="btn small" onClick={() => void begin()}>{t('Retry')}</button>
          </p>
        )}
        {error ? <div className="notice error" role="alert">{'reason' in error ? presentFailure(error.fallback, error.reason, t) : serviceText(error.message, error.fallback)}</div> : null}
      </section>
      {dialogs.element}
    </div>
  );
}
