// A short drama's story file and the storyboard plans the service proposes from its story: an
// imported story fills the editor (saved with the next save); a plan applies to the saved revision
// and its segments become the project's.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { failureText } from './DramaProduction';
import { applyPlan, importStory, listPlans, type StoryPlan } from './dramaFilm';
import { useReportBusy } from './busy';
import { ConfirmDialog } from './shared';
import type { DramaDocument } from './validate';
import './dramaFilm.css';

export function DramaPlans({ project, dirty, onStory, onApplied }: {
  project: DramaDocument;
  dirty: boolean;
  onStory(story: string): void;
  onApplied(doc: DramaDocument): void;
}) {
  const { t } = useLocale();
  const [plans, setPlans] = useState<StoryPlan[] | null>(null);
  const [message, setMessage] = useState('');
  const [notice, setNotice] = useState('');
  const [busy, setBusy] = useState(false);
  useReportBusy(busy);
  const [choosing, setChoosing] = useState<StoryPlan | null>(null);

  // Proposals follow the saved story, so they are read again with each saved revision; a failed
  // read (the service away, say) is offered again.
  const [readFailed, setReadFailed] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    setReadFailed(false);
    listPlans(project.id)
      .then((answer) => {
        if (!live) return;
        setPlans(answer.plans);
        setMessage('');
      })
      .catch((e: unknown) => {
        if (!live) return;
        setReadFailed(true);
        setMessage(failureText(e));
      });
    return () => {
      live = false;
    };
  }, [project.id, project.revision, round]);

  const imported = async (file: File | undefined) => {
    if (!file) return;
    setMessage('');
    setNotice('');
    setBusy(true);
    try {
      onStory(await importStory(file));
      setNotice(t('Imported “{name}”. Save to keep the story and get new plans.', { name: file.name }));
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setBusy(false);
    }
  };

  const apply = async (plan: StoryPlan) => {
    setChoosing(null);
    setMessage('');
    setNotice('');
    setBusy(true);
    try {
      onApplied(await applyPlan(project.id, project.revision, plan));
      setNotice(t('Applied “{plan}”.', { plan: plan.title }));
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="drama-plans">
      <div className="section-head">
        <h2>{t('Storyboard plans')}</h2>
        <label className={`btn small${busy ? ' disabled' : ''}`}>
          {t('Import story')}
          <input type="file" className="file-choice-input" accept=".txt,.md,text/plain" disabled={busy} aria-label={t('Story file')} onChange={(e) => {
            void imported(e.target.files?.[0]);
            e.target.value = '';
          }} />
        </label>
      </div>
      {message !== '' && (
        <div className="notice error" role="alert">
          {t(message)}
          {readFailed && <> <button className="btn small" type="button" onClick={() => setRound((n) => n + 1)}>{t('Retry')}</button></>}
        </div>
      )}
      {notice !== '' && <div className="notice info" role="status">{notice}</div>}
      {dirty && plans !== null && plans.length > 0 && <p className="muted">{t('Save your edits before applying a plan.')}</p>}
      {plans !== null && plans.length === 0 && <p className="muted">{t('No plans yet. Write or import a story and save it to get storyboard plans.')}</p>}
      <div className="plan-grid">
        {(plans ?? []).map((plan) => (
          <article key={plan.id} className="card plan" data-plan={plan.title}>
            <div className="plan-head">
              <strong>{plan.title}</strong>
              <span className="label unknown">{plan.segments.length === 1 ? t('1 segment') : t('{count} segments', { count: plan.segments.length })}</span>
            </div>
            {plan.summary !== '' && <p className="muted">{plan.summary}</p>}
            <ol className="plan-segments">
              {plan.segments.slice(0, 4).map((s) => <li key={s.id}>{s.summary}</li>)}
            </ol>
            {plan.segments.length > 4 && <p className="muted">{t('And {count} more', { count: plan.segments.length - 4 })}</p>}
            <div className="actions">
              <button className="btn small primary" type="button" disabled={busy || dirty} onClick={() => setChoosing(plan)}>{t('Apply plan')}</button>
            </div>
          </article>
        ))}
      </div>
      {choosing && (
        <ConfirmDialog
          title={t('Apply plan')}
          text={t('The {count} segments of “{plan}” replace the current storyboard.', { count: choosing.segments.length, plan: choosing.title })}
          confirm={t('Apply plan')}
          onCancel={() => setChoosing(null)}
          onConfirm={() => void apply(choosing)}
        />
      )}
    </section>
  );
}
