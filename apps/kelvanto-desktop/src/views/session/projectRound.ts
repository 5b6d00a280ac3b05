// What a task's round needs of its project before it starts: a task outside every project needs
// nothing (its context was cleared when it left its project), so nothing can hold its message back.
import { presentFailure, type Translator } from '../../api/errors';
import type { LocalProject } from '../../store/projects';
import { applySavedProjectSettings } from '../projects/projectApi';

export const PROJECT_SETTINGS_FAILED = 'Could not apply project settings.';
// The composer waits while the settings are applied: a service that never answers fails the wait.
export const PROJECT_SETTINGS_TIME_LIMIT_MS = 30_000;

// Runs `start` once the project's settings are applied; a task without a project starts at once.
// A failure is handed over as the sentence to show, and `start` does not run.
export function startWithProjectSettings(
  sessionId: string,
  project: LocalProject | undefined,
  t: Translator,
  hooks: { applying(on: boolean): void; start(): void; failed(text: string): void },
): void {
  if (!project) {
    hooks.start();
    return;
  }
  hooks.applying(true);
  applySavedProjectSettings(sessionId, project, PROJECT_SETTINGS_TIME_LIMIT_MS).then(
    () => {
      hooks.applying(false);
      hooks.start();
    },
    (error: unknown) => {
      hooks.applying(false);
      hooks.failed(presentFailure(PROJECT_SETTINGS_FAILED, error, t));
    },
  );
}
