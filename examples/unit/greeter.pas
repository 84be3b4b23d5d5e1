unit greeter;

interface

function Greeting(const name: string): string;

implementation

function Greeting(const name: string): string;
begin
  Greeting := 'Hello, ' + name + ', from a unit of its own';
end;

end.
