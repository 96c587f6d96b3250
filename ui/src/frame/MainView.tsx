import { useEffect } from 'react';
import { useAsync, useNow, useStoredFilters } from '../hooks';
import { insightsApi } from '../insights';
import { useKeptState } from '../kept';
import { toFilter } from '../ranges';
import { ActivityScreen } from '../screens/ActivityScreen';
import { ModelsScreen } from '../screens/ModelsScreen';
import { OverviewScreen } from '../screens/OverviewScreen';
import { ProjectsScreen } from '../screens/ProjectsScreen';
import { SessionsScreen } from '../screens/SessionsScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { FILTERED_SECTIONS, isSectionId, type SectionId } from '../sections';
import { compareTools } from '../tools';
import type { StatusSnapshot } from '../types';
import { FilterBar } from './FilterBar';
import { SectionTabs } from './SectionTabs';
import { Sidebar } from './Sidebar';
import { UpdatePill } from './UpdatePill';

export function MainView({ state }: { state: StatusSnapshot }) {
  // A reload of the page comes back to the section it showed.
  const [section, setSection] = useKeptState<SectionId>('section', 'overview', isSectionId);
  const [filters, setFilters] = useStoredFilters();
  const now = useNow();
  const tick = `${state.last_sync_at}-${state.backfill_done}`;

  useEffect(() => {
    const wanted = state.initial_screen === 'home' ? 'overview' : state.initial_screen;
    if (isSectionId(wanted)) setSection(wanted);
  }, [state.initial_screen]);

  const detected = useAsync(
    () => insightsApi.overview(toFilter({ tool: null, project: null, range: 'today' })),
    [tick],
  );
  const projectRows = useAsync(
    () => insightsApi.projects(toFilter({ tool: filters.tool, project: null, range: '90d' })),
    [tick, filters.tool],
  );

  const tools = [
    ...new Set([
      ...(detected.data?.tools_detected ?? []),
      ...state.tools.filter((t) => t.detected).map((t) => t.tool),
    ]),
  ].sort(compareTools);
  const projects = (projectRows.data ?? []).map((row) => row.project);

  const openUpdate = () => {
    setSection('settings');
    requestAnimationFrame(() => {
      document.getElementById('about-h')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
  };

  const screenProps = { state, filters, setFilters, go: setSection, tick };
  let screen;
  switch (section) {
    case 'overview':
      screen = <OverviewScreen {...screenProps} />;
      break;
    case 'models':
      screen = <ModelsScreen {...screenProps} />;
      break;
    case 'projects':
      screen = <ProjectsScreen {...screenProps} />;
      break;
    case 'sessions':
      screen = <SessionsScreen {...screenProps} />;
      break;
    case 'activity':
      screen = <ActivityScreen state={state} />;
      break;
    case 'settings':
      screen = <SettingsScreen state={state} />;
      break;
  }

  return (
    <div className="body">
      <Sidebar state={state} section={section} go={setSection} now={now} openUpdate={openUpdate} />
      <div className="main">
        <UpdatePill update={state.update} variant="narrow" onOpen={openUpdate} />
        <SectionTabs section={section} go={setSection} />
        {FILTERED_SECTIONS.includes(section) ? (
          <FilterBar filters={filters} setFilters={setFilters} tools={tools} projects={projects} />
        ) : null}
        {section === 'sessions' ? (
          screen
        ) : (
          // One scroll pane per section: a screen opens at its top, not where the last one was left.
          <div className="content" key={section}>
            <div className={`container ${section}`}>{screen}</div>
          </div>
        )}
      </div>
    </div>
  );
}
