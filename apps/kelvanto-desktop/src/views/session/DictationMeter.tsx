// While the composer records: the elapsed time, a meter of the last levels, and Escape to cancel.
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { CLOCK_TICK_MS, cancelDictation, dictationLevel, formatElapsed, LEVEL_POLL_MS, pushLevel } from './dictation';

export function DictationMeter({ onCancelled }: { onCancelled(): void }) {
  const { t } = useLocale();
  const [levels, setLevels] = useState<number[]>([]);
  const [elapsed, setElapsed] = useState(0);
  const shown = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const started = Date.now();
    let live = true;
    const clock = setInterval(() => setElapsed(Date.now() - started), CLOCK_TICK_MS);
    const meter = setInterval(() => {
      void dictationLevel().then((level) => live && setLevels((all) => pushLevel(all, level)));
    }, LEVEL_POLL_MS);
    const onKey = (e: KeyboardEvent) => {
      // Escape on a screen over the frame (the service stopped) is not meant for this recording.
      if (e.key !== 'Escape' || shown.current?.closest('[hidden]')) return;
      void cancelDictation().then(() => live && onCancelled());
    };
    document.addEventListener('keydown', onKey);
    return () => {
      live = false;
      clearInterval(clock);
      clearInterval(meter);
      document.removeEventListener('keydown', onKey);
    };
  }, [onCancelled]);

  return (
    <span className="dictation-live" ref={shown} role="status" aria-label={t('Recording')}>
      <span className="dictation-meter" data-testid="dictation-meter">
        {levels.map((level, i) => (
          <span key={i} style={{ height: `${Math.max(2, Math.round(level * 18))}px` }} />
        ))}
      </span>
      <span className="dictation-clock">{formatElapsed(elapsed)}</span>
    </span>
  );
}
