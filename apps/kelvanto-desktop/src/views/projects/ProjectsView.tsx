// Projects: tasks grouped in local projects, each with default rules, linked source materials
// and an output folder kept by the service, and the files its tasks delivered.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { patchSession, type SessionSummary } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import { useFrame } from '../../frame/FrameContext';
import { sessionTitle, visibleSessions } from '../../frame/navigation';
import { DeleteTaskDialog } from '../../frame/sidebar/DeleteTaskDialog';
import type { ViewProps } from '../../frame/viewTable';
import { useLocale } from '../../i18n/LocaleContext';
import { readStored } from '../../platform/storage';
import { DEFAULT_PROJECT, assignTask, loadProjects, projectOfTask, setProjectArchived, type LocalProject } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import { usePageDialogs } from '../../ui/PageDialog';
import '../../ui/viewPage.css';
import './projects.css';
import { ProjectArtifacts } from './ProjectArtifacts';
import { ProjectSettingsPanel } from './ProjectSettingsPanel';
import { applySavedProjectSettings, deleteSettings, openWorkspaceFolder } from './projectApi';
import { checkProjectName, taskState } from './projectRules';
import { keepTypedProjectName, typedProjectName } from './projectDrafts';
import { pickFolder } from '../../native/projects';
import { PROJECT_SETTINGS_FAILED } from '../session/projectRound';

const LEGACY_FOLDER_FLAG = 'kelvanto.flag.legacy-folder-projects';
const TASKS_FAILED = 'Could not load tasks.';
type Selection = { kind: 'project'; id: string } | { kind: 'none' } | { kind: 'archived' };

function newProjectId(): string {
  return `project-${crypto.randomUUID()}`;
}

export function ProjectsView({ route }: ViewProps) {
  const { t } = useLocale();
  const frame = useFrame();
  const { projects, saveProjects, sessions } = frame;
  const [selection, setSelection] = useState<Selection>(route.projectId ? { kind: 'project', id: route.projectId } : { kind: 'none' });
  // A name typed and not created yet is there when the view is shown again.
  const [draft, setDraftText] = useState(() => typedProjectName(frame.account));
  const setDraft = (text: string) => {
    keepTypedProjectName(frame.account, text);
    setDraftText(text);
  };
  const [nameError, setNameError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<LocalProject | null>(null);

  useEffect(() => {
    if (route.projectId) setSelection({ kind: 'project', id: route.projectId });
  }, [route.projectId]);

  // "New project" in the sidebar lands on the name of the project to create.
  const nameInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (route.newProject) nameInput.current?.focus();
  }, [route]);

  const tasks = useMemo(() => visibleSessions(sessions.sessions), [sessions.sessions]);
  const projectOf = useCallback((id: string) => projectOfTask(projects, id), [projects]);
  const active = projects.projects.filter((p) => !p.archived);
  const archived = projects.projects.filter((p) => p.archived);
  const selected = selection.kind === 'project' ? projects.projects.find((p) => p.id === selection.id) ?? null : null;
  const shownTasks =
    selection.kind === 'archived'
      ? tasks.filter((s) => s.archived)
      : tasks.filter((s) => !s.archived && projectOf(s.session_id) === (selected ? selected.id : DEFAULT_PROJECT));

  const create = () => {
    const check = checkProjectName(draft);
    if (!check.ok) return setNameError(check.error);
    const now = new Date().toISOString();
    const project: LocalProject = { id: newProjectId(), name: check.name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: now, updatedAt: now };
    if (saveProjects({ ...projects, projects: [...projects.projects, project] })) {
      setDraft('');
      setNameError(null);
      setSelection({ kind: 'project', id: project.id });
    }
  };

  const removeProject = async (project: LocalProject) => {
    setConfirmDelete(null);
    try {
      await deleteSettings(project.id);
    } catch (error) {
      setNotice(presentFailure(t('Could not delete project settings.'), error, t));
      return;
    }
    // The store as it is at the answer, not as it was at the click: a project made or a task moved
    // while the request was out stays. Without the project (gone meanwhile, or a store that could
    // not be read) nothing is written over it.
    const now = loadProjects(frame.account);
    if (!now.projects.some((p) => p.id === project.id)) return;
    const taskAssignments = Object.fromEntries(Object.entries(now.taskAssignments).filter(([, p]) => p !== project.id));
    if (saveProjects({ ...now, projects: now.projects.filter((p) => p.id !== project.id), taskAssignments })) setSelection({ kind: 'none' });
  };

  const moveTask = (session: SessionSummary, projectId: string) => {
    if (!saveProjects(assignTask(projects, session.session_id, projectId))) return;
    const project = projects.projects.find((p) => p.id === projectId) ?? null;
    applySavedProjectSettings(session.session_id, project).catch((error: unknown) => setNotice(presentFailure(PROJECT_SETTINGS_FAILED, error, t)));
  };

  return (
    <div className="vpage projects-view">
      <div className="vhead">
        <div className="vhead-text">
          <h1>{t('Projects')}</h1>
          <p>{t('Keep related tasks together. Choose a project when starting a task.')}</p>
        </div>
        <form
          className="project-create"
          onSubmit={(e) => {
            e.preventDefault();
            create();
          }}
        >
          <input ref={nameInput} className="vinput" aria-label={t('Project name')} placeholder={t('Project name')} value={draft} onChange={(e) => setDraft(e.target.value)} />
          <button className="btn primary" type="submit">
            <Icon name="FolderPlus" size={16} />
            {t('New project')}
          </button>
        </form>
      </div>
      {nameError ? <div className="notice error project-note">{t(nameError)}</div> : null}
      {notice ? <div className="notice error project-note" role="alert">{notice}</div> : null}
      {readStored(LEGACY_FOLDER_FLAG) === '1' ? <LegacyFolderEntry onFailure={setNotice} /> : null}

      <div className="projects-layout">
        <nav className="projects-list card" aria-label={t('All projects')}>
          <div className="projects-list-head">{t('All projects')}</div>
          {active.map((p) => (
            <ProjectButton key={p.id} label={p.name} count={tasks.filter((s) => !s.archived && projectOf(s.session_id) === p.id).length} on={selected?.id === p.id} onClick={() => setSelection({ kind: 'project', id: p.id })} />
          ))}
          {active.length === 0 ? <div className="muted projects-empty">{t('No projects yet')}</div> : null}
          <div className="projects-list-head">{t('No project')}</div>
          <ProjectButton label={t('Tasks without a project')} count={tasks.filter((s) => !s.archived && projectOf(s.session_id) === DEFAULT_PROJECT).length} on={selection.kind === 'none'} onClick={() => setSelection({ kind: 'none' })} />
          <div className="projects-list-head">{t('Archived')}</div>
          {archived.map((p) => (
            <ProjectButton key={p.id} label={p.name} count={null} on={selected?.id === p.id} onClick={() => setSelection({ kind: 'project', id: p.id })} />
          ))}
          <ProjectButton label={t('Archived tasks')} count={tasks.filter((s) => s.archived).length} on={selection.kind === 'archived'} onClick={() => setSelection({ kind: 'archived' })} />
        </nav>

        <div className="projects-main">
          {selected ? (
            <div className="project-title-row">
              <h2>{selected.name}</h2>
              {selected.archived ? <span className="badge">{t('Archived')}</span> : null}
              <span className="spacer" />
              {selected.archived ? null : (
                <button className="btn small primary" onClick={() => frame.newTask({ projectId: selected.id })}>
                  <Icon name="SquarePen" size={15} />
                  {t('New task')}
                </button>
              )}
              <button className="btn small" onClick={() => saveProjects(setProjectArchived(projects, selected.id, !selected.archived))}>
                <Icon name={selected.archived ? 'ArchiveRestore' : 'Archive'} size={15} />
                {selected.archived ? t('Restore project') : t('Archive')}
              </button>
              <button className="btn small danger" onClick={() => setConfirmDelete(selected)}>
                <Icon name="Trash" size={15} />
                {t('Delete project')}
              </button>
            </div>
          ) : (
            <div className="project-title-row">
              <h2>{selection.kind === 'archived' ? t('Archived tasks') : t('No project')}</h2>
            </div>
          )}
          {selection.kind === 'none' ? <p className="muted">{t('Choose a project when starting a task, or move it later.')}</p> : null}

          <section className="card project-section">
            <h3>{t('Project tasks')}</h3>
            {/* A list not read yet, or that could not be read, is never shown as empty. */}
            {sessions.state === 'error' ? (
              <div className="notice error" role="alert">
                {presentFailure(TASKS_FAILED, sessions.failure, t)}{' '}
                <button className="btn small" onClick={sessions.reload}>{t('Retry')}</button>
              </div>
            ) : sessions.state === 'loading' && shownTasks.length === 0 ? (
              <div className="muted">{t('Loading…')}</div>
            ) : shownTasks.length === 0 ? (
              <div className="vempty">
                <h2>{t('No tasks yet.')}</h2>
                {selected ? t('New tasks created here belong to this project.') : null}
              </div>
            ) : (
              <div className="vlist">
                {shownTasks.map((s) => (
                  <TaskRow key={s.session_id} session={s} projects={active} current={projectOf(s.session_id)} onOpen={() => frame.openSession(s)} onMove={(p) => moveTask(s, p)} onChanged={sessions.reload} />
                ))}
              </div>
            )}
          </section>

          {selected ? <ProjectSettingsPanel key={selected.id} project={selected} /> : null}
          {/* Each project's files and preview are its own: a late answer for the last one lands nowhere. Its key differs from the settings panel's beside it, or React would mix the two up. */}
          {selected ? <ProjectArtifacts key={`files:${selected.id}`} tasks={tasks.filter((s) => projectOf(s.session_id) === selected.id)} taskList={sessions} /> : null}
        </div>
      </div>

      {confirmDelete ? (
        <div className="overlay">
          <div className="card confirm" role="alertdialog" aria-modal="true">
            <h2>{t('Delete project “{title}”? Its tasks will be kept without a project.', { title: confirmDelete.name })}</h2>
            <div className="actions">
              <button className="btn" onClick={() => setConfirmDelete(null)}>{t('Cancel')}</button>
              <button className="btn primary" onClick={() => void removeProject(confirmDelete)}>{t('Delete project')}</button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function ProjectButton({ label, count, on, onClick }: { label: string; count: number | null; on: boolean; onClick(): void }) {
  return (
    <button className={`project-item ${on ? 'on' : ''}`} aria-current={on ? 'true' : undefined} onClick={onClick}>
      <Icon name="Folder" size={15} />
      <span className="row-title">{label}</span>
      {count !== null ? <span className="muted">{count}</span> : null}
    </button>
  );
}

function lastActivity(updatedAt: string, locale: string): string {
  const time = Date.parse(updatedAt);
  return Number.isNaN(time) ? '' : new Date(time).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}

function TaskRow(props: { session: SessionSummary; projects: LocalProject[]; current: string; onOpen(): void; onMove(projectId: string): void; onChanged(): void }) {
  const { t, locale } = useLocale();
  const { session } = props;
  const [menu, setMenu] = useState(false);
  const [moving, setMoving] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const dialogs = usePageDialogs();
  const title = t(sessionTitle(session));
  const state = taskState(session);

  const patch = async (change: { title?: string; archived?: boolean }, failure: string) => {
    setMenu(false);
    try {
      // An answer that does not acknowledge the change did not make it, a rename no less than an archive.
      if (!(await patchSession(session.session_id, change))) throw new Error('not acknowledged');
    } catch (error) {
      void dialogs.alert(presentFailure(t(failure, { title }), error, t));
    }
    props.onChanged();
  };

  return (
    <div className="card vrow project-task" data-task={session.session_id}>
      <Icon name="MessageSquare" size={16} />
      <button className="vrow-main link-like" onClick={props.onOpen}>
        <div className="vrow-title">{title}</div>
        <div className="vrow-sub">
          {state ? <span className="badge">{t(state)}</span> : null} {session.updated_at ? t('Last activity {time}', { time: lastActivity(session.updated_at, locale) }) : null}
        </div>
      </button>
      {moving ? (
        <select
          className="vinput"
          aria-label={t('Move to project')}
          value={props.current}
          onChange={(e) => {
            props.onMove(e.target.value);
            setMoving(false);
          }}
        >
          <option value={DEFAULT_PROJECT}>{t('No project')}</option>
          {props.projects.map((p) => (
            <option key={p.id} value={p.id}>{p.name}</option>
          ))}
        </select>
      ) : null}
      <span className="menu-anchor">
        <button className="icon-btn" aria-label={t('More actions for {title}', { title })} onClick={() => setMenu((m) => !m)}>
          <Icon name="Ellipsis" size={16} />
        </button>
        {menu ? (
          <div className="card menu" role="menu">
            <button role="menuitem" onClick={async () => {
              setMenu(false);
              const next = await dialogs.prompt(t('Rename task'), session.title);
              if (next && next.trim() !== '') void patch({ title: next.trim() }, 'Could not rename “{title}”. Please try again.');
            }}>
              <Icon name="Pencil" size={15} />
              {t('Rename task')}
            </button>
            <button role="menuitem" onClick={() => void patch({ archived: !session.archived }, session.archived ? 'Could not restore “{title}”. Please try again.' : 'Could not archive “{title}”. Please try again.')}>
              <Icon name={session.archived ? 'ArchiveRestore' : 'Archive'} size={15} />
              {session.archived ? t('Restore') : t('Archive')}
            </button>
            <button role="menuitem" onClick={() => { setMenu(false); setMoving(true); }}>
              <Icon name="Folder" size={15} />
              {t('Move to project')}
            </button>
            <button role="menuitem" className="danger" onClick={() => { setMenu(false); setConfirm(true); }}>
              <Icon name="Trash" size={15} />
              {t('Delete task')}
            </button>
          </div>
        ) : null}
      </span>
      {confirm ? <DeleteTaskDialog session={session} onClose={() => setConfirm(false)} onDeleted={() => { setConfirm(false); props.onChanged(); }} /> : null}
      {dialogs.element}
    </div>
  );
}

// The old entry: a folder opened as an agent workspace. Chinese only, like the old product.
function LegacyFolderEntry({ onFailure }: { onFailure(text: string): void }) {
  const { t } = useLocale();
  const { newTask } = useFrame();
  const open = async () => {
    try {
      const path = await pickFolder();
      if (!path) return;
      // The opened folder is where the new task works.
      newTask({ workspace: await openWorkspaceFolder(path) });
    } catch (error) {
      onFailure(presentFailure('无法打开这个文件夹。', error, t));
    }
  };
  return (
    <div className="notice info project-note legacy-folder">
      <span>旧版文件夹项目：把一个文件夹作为智能体工作区打开。</span>
      <button className="btn small" onClick={() => void open()}>打开文件夹</button>
    </div>
  );
}
