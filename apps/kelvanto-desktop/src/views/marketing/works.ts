// Works of the center's conversations: delivered files sorted into categories, the versions of
// one work grouped by name, and the project each marketing key works in.
import type { LocalProject, ProjectStore } from '../../store/projects';
import type { Artifact } from './marketingApi';

export type WorkCategory = 'posters' | 'scenes' | 'copy' | 'storyboards' | 'analysis';

export const CATEGORY_LABELS: Readonly<Record<WorkCategory, string>> = {
  posters: 'Marketing posters',
  scenes: 'Product scene images',
  copy: 'Marketing copy',
  storyboards: 'Video storyboards',
  analysis: 'Video analysis reports',
};

export interface Work {
  key: string;
  session: string;
  title: string;
  category: WorkCategory;
  versions: Artifact[];
}

const IMAGE = /\.(png|jpe?g|webp|gif)$/i;

export function categoryOf(name: string): WorkCategory | null {
  const lower = name.toLowerCase();
  if (lower === 'marketing-analysis.json' || lower === 'marketing-proposal.json') return null;
  if (IMAGE.test(lower)) return /scene|场景/.test(lower) ? 'scenes' : 'posters';
  if (/storyboard|分镜/.test(lower)) return 'storyboards';
  if (/analysis|report|分析/.test(lower)) return 'analysis';
  if (/\.(md|txt|docx?)$/.test(lower)) return 'copy';
  return null;
}

// "poster-spring-v2.png" and "poster-spring-v1.png" are two versions of "poster-spring".
export function workTitle(name: string): string {
  return name.replace(/\.[^.]+$/, '').replace(/[-_ ]?v\d+$/i, '');
}

function versionNumber(name: string): number {
  const m = /v(\d+)\.[^.]+$/i.exec(name);
  return m ? Number(m[1]) : 0;
}

// Deliverables only; the newest version first.
export function groupWorks(session: string, artifacts: Artifact[]): Work[] {
  const works = new Map<string, Work>();
  for (const artifact of artifacts) {
    if (artifact.role !== '' && artifact.role !== 'deliverable') continue;
    const category = categoryOf(artifact.name);
    if (!category) continue;
    const title = workTitle(artifact.name);
    const key = `${session}:${category}:${title}`;
    const work = works.get(key) ?? { key, session, title, category, versions: [] };
    work.versions.push(artifact);
    works.set(key, work);
  }
  for (const work of works.values()) work.versions.sort((a, b) => versionNumber(b.name) - versionNumber(a.name));
  return [...works.values()];
}

export type PublicationState = 'Awaiting adoption' | 'Awaiting publication' | 'Waiting for receipt' | 'Published';

// A work is published only with a receipt for the version that was adopted.
export function publicationState(adopted: string | undefined, prepared: boolean, receiptFor: string | undefined): PublicationState {
  if (!adopted) return 'Awaiting adoption';
  if (receiptFor === adopted) return 'Published';
  return prepared ? 'Waiting for receipt' : 'Awaiting publication';
}

// The project of a marketing key: its own unarchived one, or a new one ("Start a separate
// project" always makes a new one). Answers the store to save and the project id.
export function projectForKey(
  store: ProjectStore,
  key: string,
  name: string,
  separate: boolean,
  newId: () => string = () => crypto.randomUUID(),
  now: string = new Date().toISOString(),
): { store: ProjectStore; projectId: string } {
  const existing = separate ? undefined : store.projects.find((p) => p.marketingKey === key && !p.archived);
  if (existing) return { store, projectId: existing.id };
  const project: LocalProject = {
    id: `marketing-${newId()}`,
    name: name.slice(0, 80),
    archived: false,
    marketingKey: key,
    rules: '',
    materials: [],
    outputDirectory: '',
    createdAt: now,
    updatedAt: now,
  };
  return { store: { ...store, projects: [...store.projects, project] }, projectId: project.id };
}
