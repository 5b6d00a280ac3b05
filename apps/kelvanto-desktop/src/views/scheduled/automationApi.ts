// The Automations view's requests beyond the list: one automation with its runs, changes, and runs.
import { automationRequest } from '../../api/automations';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}


export interface AutomationRun {
  id: string;
  sessionId: string;
  status: string;
  startedAt: string;
  sessionDeleted: boolean;
}

export interface AutomationDetail {
  id: string;
  title: string;
  instructions: string;
  enabled: boolean;
  cron: string;
  timezone: string;
  runs: AutomationRun[];
}

export function parseDetail(body: unknown): AutomationDetail {
  const task = isRecord(body) && isRecord(body.task) ? body.task : body;
  if (!isRecord(task) || typeof task.id !== 'string') throw new Error('The automation answer has no automation.');
  const schedule = isRecord(task.schedule_raw) ? task.schedule_raw : {};
  const runs = Array.isArray(task.runs) ? task.runs.filter(isRecord) : [];
  return {
    id: task.id,
    title: text(task.title),
    instructions: text(task.instructions),
    enabled: task.enabled !== false,
    cron: text(schedule.cron),
    timezone: text(schedule.timezone),
    runs: runs.flatMap((run) =>
      typeof run.id === 'string' && run.id !== ''
        ? [{ id: run.id, sessionId: text(run.session_id), status: text(run.status), startedAt: text(run.started_at), sessionDeleted: run.session_deleted === true }]
        : [],
    ),
  };
}

export interface RunStart {
  runId: string;
  sessionId: string;
  workspace: string;
  agent: string;
  prompt: string;
  model: string;
  requestId: string;
}

// The run's prompt is sent under the service's request id, so a missing id is a failure: the
// page must not invent one the service would not recognise.
// An answer that says no is a refusal: no run was made, and Run now may simply be pressed again.
export function parseRunStart(body: unknown): RunStart {
  if (!isRecord(body)) throw new Error('Could not start this automation.');
  unlessRefused(body, 'Could not start this automation.');
  const requestId = text(body.request_id);
  if (requestId === '') throw new Error('The automation response is missing its prompt identity.');
  const sessionId = text(body.task_session_id) || text(body.run_session_id) || text(body.session_id);
  if (sessionId === '') throw new Error('Could not start this automation.');
  return { runId: text(body.run_id), sessionId, workspace: text(body.workspace), agent: text(body.agent), prompt: text(body.prompt), model: text(body.model), requestId };
}

const path = (id: string) => `/v1/automations/${encodeURIComponent(id)}`;

export async function getAutomation(id: string, signal?: AbortSignal): Promise<AutomationDetail> {
  return parseDetail(await automationRequest(path(id), { signal }));
}

export async function createAutomation(fields: { title: string; instructions: string; cron: string }): Promise<void> {
  await automationRequest('/v1/automations', { method: 'POST', body: fields });
}

export async function updateAutomation(id: string, patch: Record<string, unknown>): Promise<void> {
  await automationRequest(path(id), { method: 'PATCH', body: patch });
}

// A delete counts as done unless the service says `ok` false.
export async function deleteAutomation(id: string): Promise<void> {
  const body = await automationRequest(path(id), { method: 'DELETE' });
  unlessRefused(body, 'Could not delete the automation.');
}

export async function markSeen(id: string): Promise<void> {
  await automationRequest(`${path(id)}/seen`, { method: 'POST', body: {} });
}

export async function runAutomation(id: string, signal?: AbortSignal): Promise<RunStart> {
  return parseRunStart(await automationRequest(`${path(id)}/run`, { method: 'POST', body: {}, signal }));
}

export async function finalizeRun(id: string, run: string): Promise<void> {
  await automationRequest(`${path(id)}/runs/${encodeURIComponent(run)}/finalize`, { method: 'POST', body: {} });
}

// The edit sends the schedule only when the form could read it; any other stored form is kept.
export function editPatch(fields: { title: string; instructions: string }, cron: string | null): Record<string, unknown> {
  return cron === null ? { ...fields } : { ...fields, cron };
}

// The names of the external connections that are connected, for the templates' checks.
export async function getConnectedNames(signal?: AbortSignal): Promise<Set<string>> {
  const body = await productRequest('/v1/connectors', { signal }).then(unlessRefused);
  const list = isRecord(body) && Array.isArray(body.connectors) ? body.connectors.filter(isRecord) : [];
  return new Set(list.filter((c) => c.connected === true && typeof c.name === 'string').map((c) => c.name as string));
}
