// The files brought into a short drama's cloud library, as the service lists them.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { formatBytes } from '../../native/dictation';
import { listDramaImports, type DramaImport } from './dramaCloud';
import { mediaKindText } from './rules';
import './dramaFilm.css';
import { shownFailure } from '../../api/errors';

export function DramaImports({ projectId }: { projectId: string }) {
  const { t } = useLocale();
  const [imports, setImports] = useState<DramaImport[] | null>(null);
  const [failed, setFailed] = useState('');
  // A failed read (the service away, say) is offered again.
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    setFailed('');
    listDramaImports(projectId)
      .then((list) => live && setImports(list))
      .catch((e: unknown) => live && setFailed(shownFailure('Could not load imports.', e)));
    return () => {
      live = false;
    };
  }, [projectId, round]);
  return (
    <section className="drama-imports">
      <div className="section-head"><h2>{t('Cloud imports')}</h2></div>
      {failed !== '' && (
        <div className="notice error" role="alert">
          {t(failed)} <button className="btn small" type="button" onClick={() => setRound((n) => n + 1)}>{t('Retry')}</button>
        </div>
      )}
      {imports !== null && imports.length === 0 && <p className="muted">{t('No files imported into this production yet.')}</p>}
      {imports !== null && imports.length > 0 && (
        <ul className="card drama-import-list">
          {imports.map((x) => (
            <li key={x.id} data-drama-import={x.name}>
              <span className="grow">{x.name}</span>
              <span className="muted">{t(mediaKindText(x.mimeType))} · {formatBytes(x.bytes)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
