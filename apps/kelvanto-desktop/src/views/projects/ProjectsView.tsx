// Projects: tasks grouped with shared rules, materials and an output folder.
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function ProjectsView(_props: ViewProps) {
  const { projects } = useFrame();
  const names = projects.projects.map((p) => p.name);
  return (
    <PlaceholderView
      icon="Folder"
      title="Projects"
      description="Group tasks into projects with shared rules, materials and an output folder."
      panelTitle={names.length === 0 ? 'No projects yet' : 'Projects'}
      panelText={names.length === 0 ? 'Tasks without a project stay in Recent.' : names.join(' · ')}
    />
  );
}
