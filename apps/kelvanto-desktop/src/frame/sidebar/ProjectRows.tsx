// The "Projects" part of the sidebar: each open local project as a folder row with its tasks and
// the Media Studio productions filed under it.
import { useState } from 'react';
import type { SessionSummary } from '../../api/endpoints';
import { useLocale } from '../../i18n/LocaleContext';
import type { LocalProject, NamedProduction } from '../../store/projects';
import { Icon } from '../../ui/Icon';
import { RowAction } from './RowAction';
import { SessionGroup } from './SessionGroup';

export interface ProjectRowsProps {
  projects: LocalProject[];
  tasksOf(projectId: string): SessionSummary[];
  productionsOf(projectId: string): NamedProduction[];
  onOpenProduction(key: string): void;
  current: string;
  onOpenSession(s: SessionSummary): void;
  onSessionsChanged(): void;
  onOpenProjects(): void;
  onNewProject(): void;
  onManage(projectId: string): void;
  onNewTask(projectId: string): void;
}

export function ProjectRows(props: ProjectRowsProps) {
  const { t } = useLocale();
  const [open, setOpen] = useState(true);
  return (
    <div data-testid="sidebar-projects">
      <div className="group-title">
        <button onClick={() => setOpen((o) => !o)} aria-expanded={open}>
          <Icon name={open ? 'ChevronDown' : 'ChevronRight'} size={13} />
          {t('Projects')}
        </button>
        <span style={{ flex: 1 }} />
        <button className="icon-btn" aria-label={t('Projects')} title={t('Projects')} onClick={props.onOpenProjects}>
          <Icon name="Folder" size={15} />
        </button>
        <button className="icon-btn" aria-label={t('New project')} title={t('New project')} onClick={props.onNewProject}>
          <Icon name="FolderPlus" size={15} />
        </button>
      </div>
      {open
        ? props.projects.map((project) => (
            <div key={project.id} className="project">
              <div className="row project-row" onClick={() => props.onManage(project.id)}>
                <Icon name="Folder" size={15} />
                <span className="row-title">{project.name}</span>
                <span className="row-actions">
                  <RowAction icon="Settings" label={t('Manage project')} onClick={() => props.onManage(project.id)} />
                  <RowAction icon="SquarePen" label={t('New task')} onClick={() => props.onNewTask(project.id)} />
                </span>
              </div>
              <div className="project-tasks">
                <SessionGroup
                  title=""
                  sessions={props.tasksOf(project.id)}
                  current={props.current}
                  onOpen={props.onOpenSession}
                  onChanged={props.onSessionsChanged}
                  limit={4}
                  countHidden={false}
                />
                {props.productionsOf(project.id).map((production) => (
                  <div
                    key={production.key}
                    className="row production-row"
                    data-production-row={production.key}
                    role="button"
                    tabIndex={0}
                    onClick={() => props.onOpenProduction(production.key)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') props.onOpenProduction(production.key);
                    }}
                  >
                    <Icon name="Clapperboard" size={15} />
                    <span className="row-title">{production.title}</span>
                  </div>
                ))}
              </div>
            </div>
          ))
        : null}
    </div>
  );
}
